// Pictures in the writing surface: checks, upload with a loading toast, and the block image inserted afterwards.
import type { Editor } from '@tiptap/core'
import { uploadImage } from '@/api/images'
import { errorText } from '@/core/http'
import { toast } from '@/core/feedback'

export const MAX_IMAGE_BYTES = 6 * 1024 * 1024

/** Why a file cannot be uploaded, or null when it can. */
export function imageFileProblem(file: Pick<File, 'type' | 'size'>): string | null {
  if (!file.type || !file.type.toLowerCase().startsWith('image/')) return '只支持图片文件'
  if (file.size > MAX_IMAGE_BYTES) return '图片不能超过 6 MB'
  return null
}

/** The file name without its extension, used as the picture's alternative text. */
export function imageAltText(fileName: string): string {
  const dot = fileName.lastIndexOf('.')
  return dot > 0 ? fileName.slice(0, dot) : fileName
}

/** Image files among a list of files (pasted or dropped). */
export function imageFilesOf(files: Iterable<File> | ArrayLike<File> | null | undefined): File[] {
  if (!files) return []
  return Array.from(files as ArrayLike<File>).filter((f) => (f.type || '').toLowerCase().startsWith('image/'))
}

/**
 * Check, upload and insert one picture at the selection when the upload ends. Resolves to true when a picture
 * was inserted; every failure is a toast and leaves the document as it was.
 */
export async function uploadAndInsertImage(editor: Editor, file: File): Promise<boolean> {
  const problem = imageFileProblem(file)
  if (problem) {
    toast.warning(problem)
    return false
  }
  const loading = toast.loading('图片上传中…', { duration: 0 })
  let src: string | null
  try {
    src = await uploadImage(file)
  } catch (err) {
    toast.error(`上传失败：${errorText(err)}`)
    return false
  } finally {
    loading.destroy()
  }
  if (!src) {
    toast.error('未拿到图片地址')
    return false
  }
  if (editor.isDestroyed) return false
  return editor.chain().focus().setImage({ src, alt: imageAltText(file.name) }).run()
}
