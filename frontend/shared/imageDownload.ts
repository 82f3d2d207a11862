// Downloading a generated image under a readable name: the setting's name made safe for file systems, a tag, the
// time and the picture's own extension. When the image cannot be fetched (another origin without CORS, or a failed
// answer) it opens in a new window so the writer can save it by hand.
import { toast } from '@/core/feedback'

const UNSAFE = /[\\/:*?"<>|]/g

/** The extension at the end of the URL's path: png, jpg (also for jpeg), webp, gif; png when none matches. */
export function imageExtension(url: string): string {
  let path = url
  try {
    path = new URL(url, 'http://x/').pathname
  } catch {
    path = url.split(/[?#]/)[0] ?? url
  }
  const m = /\.([a-z0-9]+)$/i.exec(path)
  const ext = m?.[1]?.toLowerCase()
  if (ext === 'jpeg' || ext === 'jpg') return 'jpg'
  if (ext === 'png' || ext === 'webp' || ext === 'gif') return ext
  return 'png'
}

/** "{safe name, 40 code points}[-{tag}]-{unix seconds}.{ext}". */
export function imageDownloadName(name: string | null | undefined, url: string, tag: string | null | undefined, nowMs = Date.now()): string {
  const safe = Array.from((name || 'image').replace(UNSAFE, '_')).slice(0, 40).join('')
  const parts = [safe]
  if (tag) parts.push(tag)
  parts.push(String(Math.floor(nowMs / 1000)))
  return `${parts.join('-')}.${imageExtension(url)}`
}

/** Fetches the image and saves it; on failure opens it in a new window instead. */
export async function downloadImage(url: string, name: string | null | undefined, tag?: string | null): Promise<void> {
  const fileName = imageDownloadName(name, url, tag)
  try {
    const res = await fetch(url)
    if (!res.ok) throw new Error(String(res.status))
    const blob = await res.blob()
    const objectUrl = URL.createObjectURL(blob)
    const a = document.createElement('a')
    a.href = objectUrl
    a.download = fileName
    a.style.display = 'none'
    document.body.appendChild(a)
    a.click()
    a.remove()
    setTimeout(() => URL.revokeObjectURL(objectUrl), 1000)
    toast.success('已开始下载')
  } catch {
    window.open(url, '_blank')
    toast.info('已在新窗口打开，可右键保存')
  }
}
