// Image upload: pictures pasted, dropped or chosen in the writing surface.
import { api, type ApiEnvelope } from '@/core/http'

interface UploadBody extends ApiEnvelope<{ path?: string }> {
  path?: string
  url?: string
}

/** The image address of an upload response: the body's `path`, else the payload's `path`, else the body's `url`. */
export function uploadedImageAddress(body: UploadBody | null | undefined): string | null {
  const candidates = [body?.path, body?.data?.path, body?.url]
  for (const c of candidates) if (typeof c === 'string' && c) return c
  return null
}

/** `uploadImage`: POST /api/v1/images (multipart `image` + `type` = "topic"); resolves to the address, or null when the service gave none. */
export async function uploadImage(file: File): Promise<string | null> {
  const form = new FormData()
  form.append('image', file, file.name)
  form.append('type', 'topic')
  // Let the browser set the multipart boundary instead of the client's JSON default.
  const res = await api.post<UploadBody>('/api/v1/images', form, { headers: { 'Content-Type': 'multipart/form-data' } })
  return uploadedImageAddress(res.data)
}
