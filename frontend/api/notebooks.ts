// Quick notes (闪念), custom notebooks and their notes, manuscript import and the trash.
import { api, type ApiEnvelope } from '@/core/http'

export interface QuickNote {
  id: number
  content: string
  book_id: number | null
  source?: string
  pinned_at?: string | null
  created_at?: string
}

export interface CustomNotebook {
  id: number
  name: string
  description?: string
  color?: string
  cover?: string
  notes_count?: number
  updated_at?: string
  deleted_at?: string
}

/** A note of a custom notebook; lists carry it without `content_html`. */
export interface NotebookNote {
  id: number
  notebook_id: number
  title: string
  content_html?: string
  words_count: number
  updated_at?: string
  deleted_at?: string
}

/** Fields of a notebook save. On an edit, an empty description or a null colour clears the stored one. */
export interface NotebookFields {
  name: string
  description?: string
  color?: string | null
}

export async function listQuickNotes(
  options: { book_id?: number; source?: string; per_page?: number } = {},
): Promise<{ items: QuickNote[]; total: number }> {
  const params: Record<string, string | number> = { per_page: options.per_page ?? 30 }
  if (options.book_id != null) params.book_id = options.book_id
  if (options.source) params.source = options.source
  const res = await api.get<ApiEnvelope<{ items?: QuickNote[]; pagination?: { total?: number } }>>('/api/mobile/notes', {
    params,
  })
  const data = res.data?.data
  return { items: data?.items ?? [], total: data?.pagination?.total ?? 0 }
}

export async function createQuickNote(fields: { content: string; book_id?: number | null; source?: string }): Promise<QuickNote> {
  const res = await api.post<ApiEnvelope<QuickNote>>('/api/mobile/notes', fields)
  return res.data?.data as QuickNote
}

export async function deleteQuickNote(id: number): Promise<void> {
  await api.delete(`/api/mobile/notes/${id}`)
}

export async function toggleQuickNotePin(id: number): Promise<QuickNote> {
  const res = await api.patch<ApiEnvelope<QuickNote>>(`/api/mobile/notes/${id}/pin`)
  return res.data?.data as QuickNote
}

const NB = '/api/mobile/custom-notebooks'

export async function listCustomNotebooks(): Promise<CustomNotebook[]> {
  const res = await api.get<ApiEnvelope<{ items?: CustomNotebook[] }>>(NB)
  return res.data?.data?.items ?? []
}

export async function createCustomNotebook(fields: NotebookFields): Promise<CustomNotebook> {
  const res = await api.post<ApiEnvelope<{ notebook?: CustomNotebook }>>(NB, fields)
  return res.data?.data?.notebook as CustomNotebook
}

export async function updateCustomNotebook(id: number, fields: NotebookFields): Promise<CustomNotebook> {
  const res = await api.patch<ApiEnvelope<{ notebook?: CustomNotebook }>>(`${NB}/${id}`, fields)
  return res.data?.data?.notebook as CustomNotebook
}

export async function deleteCustomNotebook(id: number): Promise<void> {
  await api.delete(`${NB}/${id}`)
}

export async function listNotebookNotes(id: number): Promise<{ notebook: CustomNotebook | null; items: NotebookNote[] }> {
  const res = await api.get<ApiEnvelope<{ notebook?: CustomNotebook; items?: NotebookNote[] }>>(`${NB}/${id}/notes`)
  return { notebook: res.data?.data?.notebook ?? null, items: res.data?.data?.items ?? [] }
}

export async function createNotebookNote(id: number, fields: { title: string; content_html: string }): Promise<NotebookNote> {
  const res = await api.post<ApiEnvelope<{ note?: NotebookNote }>>(`${NB}/${id}/notes`, fields)
  return res.data?.data?.note as NotebookNote
}

export async function getNotebookNote(noteId: number): Promise<NotebookNote> {
  const res = await api.get<ApiEnvelope<{ note?: NotebookNote }>>(`${NB}/notes/${noteId}`)
  return res.data?.data?.note as NotebookNote
}

export async function updateNotebookNote(
  noteId: number,
  fields: { title: string; content_html: string },
  options: { keepalive?: boolean } = {},
): Promise<NotebookNote> {
  const res = await api.patch<ApiEnvelope<{ note?: NotebookNote }>>(`${NB}/notes/${noteId}`, fields, {
    // While the page is being unloaded the request must outlive it.
    ...(options.keepalive ? { adapter: 'fetch', fetchOptions: { keepalive: true } } : {}),
  })
  return res.data?.data?.note as NotebookNote
}

export async function deleteNotebookNote(noteId: number): Promise<void> {
  await api.delete(`${NB}/notes/${noteId}`)
}

export async function listNotebookTrash(): Promise<{ notebooks: CustomNotebook[]; notes: NotebookNote[] }> {
  const res = await api.get<ApiEnvelope<{ notebooks?: CustomNotebook[]; notes?: NotebookNote[] }>>(`${NB}/trash`)
  return { notebooks: res.data?.data?.notebooks ?? [], notes: res.data?.data?.notes ?? [] }
}

export async function restoreNotebookTrash(type: 'notebook' | 'note', id: number): Promise<void> {
  await api.post(`${NB}/trash/restore`, { type, id })
}

export async function purgeNotebookTrash(type: 'notebook' | 'note', id: number): Promise<void> {
  await api.delete(`${NB}/trash/${type}/${id}`)
}

// --- Import -------------------------------------------------------------------------------------------------

export interface ImportChapter {
  name: string
  content: string
  words_count: number
}
export interface ImportVolume {
  name: string
  chapters: ImportChapter[]
}
export interface ImportPreview {
  volumes: ImportVolume[]
  total_words: number
  ai_assisted: boolean
}
export interface ImportResult {
  book_id: number
  chapters_count: number
  total_words: number
}
export interface ImportPayload {
  book: { name: string; intro?: string; type: number; category_id: number }
  volumes: { name: string; chapters: { name: string; content: string }[] }[]
}

export const PREVIEW_TIMEOUT_MS = 180_000
export const CREATE_TIMEOUT_MS = 240_000
export const SCAN_TIMEOUT_MS = 5_000

export async function previewImport(file: File, aiAssist: boolean): Promise<ImportPreview | undefined> {
  const form = new FormData()
  form.append('file', file)
  form.append('ai_assist', aiAssist ? '1' : '0')
  const res = await api.post<ApiEnvelope<ImportPreview>>('/api/mobile/notebook/import/preview', form, {
    timeout: PREVIEW_TIMEOUT_MS,
    // Let the browser write the multipart boundary.
    headers: { 'Content-Type': 'multipart/form-data' },
  })
  return res.data?.data
}

/** Creates the book; resolves to the result, or to the envelope's message when it carries no `book_id`. */
export async function createFromImport(payload: ImportPayload): Promise<{ result?: ImportResult; message?: string }> {
  const res = await api.post<ApiEnvelope<ImportResult>>('/api/mobile/notebook/import/create', payload, {
    timeout: CREATE_TIMEOUT_MS,
  })
  const data = res.data?.data
  return data?.book_id ? { result: data } : { message: res.data?.message || undefined }
}

export async function scanBook(bookId: number): Promise<void> {
  await api.post(`/api/mobile/notebook/books/${bookId}/scan`, { force: false }, { timeout: SCAN_TIMEOUT_MS })
}

// --- Trash --------------------------------------------------------------------------------------------------

export type TrashKind = 'book' | 'chapter' | 'note' | 'notebook' | 'setting'
export interface TrashItem {
  id: number
  name: string
  meta?: string
  deleted_at?: string
}
export type TrashLists = Record<'books' | 'chapters' | 'notebooks' | 'notes' | 'settings', TrashItem[]>

export async function listTrash(): Promise<TrashLists> {
  const res = await api.get<ApiEnvelope<Partial<TrashLists>>>('/api/mobile/trash')
  const d = res.data?.data ?? {}
  return {
    books: d.books ?? [],
    chapters: d.chapters ?? [],
    notebooks: d.notebooks ?? [],
    notes: d.notes ?? [],
    settings: d.settings ?? [],
  }
}

export async function restoreTrash(kind: TrashKind, id: number): Promise<void> {
  await api.post('/api/mobile/trash/restore', { type: kind, id })
}

export async function purgeTrash(kind: TrashKind, id: number): Promise<void> {
  await api.delete(`/api/mobile/trash/${kind}/${id}`)
}
