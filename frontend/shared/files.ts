// Saving files on the writer's machine: through the host's save dialog inside the desktop shell, as a browser
// download elsewhere.
import { host, isInsideHost } from '@/core/host'

/** How long a download's temporary object URL stays alive. */
export const OBJECT_URL_LIFETIME_MS = 4000

/** The base64 part of a data URL (everything after the first comma). */
export function dataUrlBase64(dataUrl: string): string {
  const comma = dataUrl.indexOf(',')
  return comma >= 0 ? dataUrl.slice(comma + 1) : dataUrl
}

function dataUrlToBlob(dataUrl: string): Blob {
  const mime = /^data:([^;,]+)/.exec(dataUrl)?.[1] ?? 'application/octet-stream'
  const binary = atob(dataUrlBase64(dataUrl))
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return new Blob([bytes], { type: mime })
}

/** Hands a blob to the web view as a download; the object URL is released a few seconds later. */
export function downloadBlob(blob: Blob, fileName: string): void {
  const url = URL.createObjectURL(blob)
  const a = document.createElement('a')
  a.href = url
  a.download = fileName
  a.style.display = 'none'
  document.body.appendChild(a)
  try {
    a.click()
  } finally {
    a.remove()
    setTimeout(() => URL.revokeObjectURL(url), OBJECT_URL_LIFETIME_MS)
  }
}

/** The filter of a text file: the extension (text after the last dot, or the whole name) in capitals. */
export function textFileFilter(fileName: string): { name: string; extensions: string[] } {
  const dot = fileName.lastIndexOf('.')
  const ext = dot >= 0 ? fileName.slice(dot + 1) : fileName
  return { name: ext.toUpperCase(), extensions: [ext] }
}

/**
 * The base64 bytes of a PNG data URL, or an error: a canvas that could not be encoded gives "data:," and a
 * truncated or foreign URL would be written as a broken (or empty) file reported as saved.
 */
export function pngDataUrlBase64(dataUrl: string): string {
  const m = /^data:image\/png;base64,([A-Za-z0-9+/]+={0,2})$/.exec(dataUrl ?? '')
  if (!m || m[1].length % 4 !== 0) throw new Error('图片数据无效，没有保存')
  return m[1]
}

/**
 * Saves a PNG data URL. Inside the shell: the save dialog with the suggested name, then the bytes to the chosen
 * path, which is returned (null when the dialog is cancelled). Elsewhere: a download, and null.
 */
export async function savePngFile(dataUrl: string, suggestedName: string): Promise<string | null> {
  const base64 = pngDataUrlBase64(dataUrl)
  if (!isInsideHost()) {
    downloadBlob(dataUrlToBlob(dataUrl), suggestedName)
    return null
  }
  const path = await host.dialog.save({ defaultPath: suggestedName, filters: [{ name: 'PNG 图片', extensions: ['png'] }] })
  if (!path) return null
  await host.fs.writeFile(path, base64)
  return path
}

/** Saves text as UTF-8, like `savePngFile`, with a filter named after the file's extension. */
export async function saveTextFile(text: string, suggestedName: string): Promise<string | null> {
  if (!isInsideHost()) {
    downloadBlob(new Blob([text], { type: 'text/plain;charset=utf-8' }), suggestedName)
    return null
  }
  const path = await host.dialog.save({ defaultPath: suggestedName, filters: [textFileFilter(suggestedName)] })
  if (!path) return null
  await host.fs.writeTextFile(path, text)
  return path
}

/** Base64 of a blob's bytes, encoded in slices so a large file never builds one huge argument list. */
export async function blobBase64(blob: Blob): Promise<string> {
  const bytes = new Uint8Array(await blob.arrayBuffer())
  let binary = ''
  const SLICE = 0x8000
  for (let i = 0; i < bytes.length; i += SLICE) {
    binary += String.fromCharCode(...bytes.subarray(i, i + SLICE))
  }
  return btoa(binary)
}

/** Saves any file's bytes, like `savePngFile`, with a filter named after the file's extension. */
export async function saveBlobFile(blob: Blob, suggestedName: string): Promise<string | null> {
  if (!isInsideHost()) {
    downloadBlob(blob, suggestedName)
    return null
  }
  const path = await host.dialog.save({ defaultPath: suggestedName, filters: [textFileFilter(suggestedName)] })
  if (!path) return null
  await host.fs.writeFile(path, await blobBase64(blob))
  return path
}
