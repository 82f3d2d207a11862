// Book structure calls: volumes, chapter summaries, single chapters and reordering.
import { api, type ApiEnvelope } from '@/core/http'
import type { Book } from './books'

/** A chapter as listed in a book's structure. */
export interface ChapterSummary {
  id: number
  name: string
  words_count: number
  updated_at?: string
  /** Owning volume; null for chapters of volume 0. Set locally after a drag, never sent. */
  volume_id?: number | null
}

/** A volume; id 0 holds the chapters that belong to no volume. */
export interface Volume {
  id: number
  name: string
  chapters: ChapterSummary[]
}

export interface BookStructure {
  book: Pick<Book, 'name' | 'words_count'> & Partial<Book>
  volumes: Volume[]
}

/** One chapter as read and written by the editor. */
export interface Chapter {
  id: number
  name: string
  content: string
  target_words?: number | null
  updated_at?: string
  words_count?: number
  book_words_count?: number
}

/** Fields a chapter save may carry. */
export interface ChapterPatch {
  name?: string
  content?: string
  target_words?: number | null
  if_unchanged_since?: string
  force?: boolean
}

/** What the service holds when it refuses a save because the chapter changed there. */
export interface ChapterConflict {
  remote_name?: string
  remote_content?: string
  remote_words_count?: number
  remote_updated_at?: string
}

/** A save refused because the service's copy is newer; carries the service's copy. */
export class ChapterConflictError extends Error {
  readonly conflict: ChapterConflict
  constructor(conflict: ChapterConflict | undefined) {
    super('远端已被修改')
    this.name = 'ChapterConflictError'
    this.conflict = conflict ?? {}
  }
}

/** Reorder list entry: a volume with its chapters, each with its position from 0. */
export interface ReorderVolume {
  id: number
  order: number
  chapters: { id: number; order: number }[]
}

export async function getStructure(bookId: number): Promise<BookStructure> {
  const res = await api.get<ApiEnvelope<BookStructure>>(`/api/mobile/notebook/books/${bookId}/structure`)
  const data = res.data?.data
  return { book: data?.book ?? { name: '', words_count: 0 }, volumes: data?.volumes ?? [] }
}

/** Creates a volume; without a name the service chooses one. */
export async function createVolume(bookId: number, name?: string): Promise<Volume> {
  const body = name === undefined ? {} : { name }
  const res = await api.post<ApiEnvelope<Volume>>(`/api/mobile/notebook/books/${bookId}/volumes`, body)
  return res.data?.data as Volume
}

export async function updateVolume(volumeId: number, name: string): Promise<Volume> {
  const res = await api.patch<ApiEnvelope<Volume>>(`/api/mobile/notebook/volumes/${volumeId}`, { name })
  return res.data?.data as Volume
}

/** Deletes a volume, moving its chapters to `moveChaptersTo` when given. */
export async function deleteVolume(volumeId: number, moveChaptersTo?: number): Promise<void> {
  const params = moveChaptersTo === undefined ? undefined : { move_chapters_to: moveChaptersTo }
  await api.delete(`/api/mobile/notebook/volumes/${volumeId}`, { params })
}

export async function reorderStructure(bookId: number, volumes: ReorderVolume[]): Promise<void> {
  await api.post(`/api/mobile/notebook/books/${bookId}/reorder`, { volumes })
}

/** Creates a chapter in `volumeId`, or where the service puts chapters without one. */
export async function createChapter(bookId: number, volumeId?: number): Promise<Chapter> {
  const body = volumeId === undefined ? {} : { volume_id: volumeId }
  const res = await api.post<ApiEnvelope<Chapter>>(`/api/mobile/notebook/books/${bookId}/chapters`, body)
  return res.data?.data as Chapter
}

export async function getChapter(chapterId: number): Promise<Chapter> {
  const res = await api.get<ApiEnvelope<Chapter>>(`/api/mobile/notebook/chapters/${chapterId}`)
  return res.data?.data as Chapter
}

/**
 * Saves chapter fields. A refusal because the chapter changed on the service (envelope `code` 409)
 * rejects with a ChapterConflictError carrying the service's copy.
 */
export async function updateChapter(chapterId: number, fields: ChapterPatch): Promise<Chapter> {
  let body: ApiEnvelope<Chapter | ChapterConflict> | undefined
  try {
    const res = await api.patch<ApiEnvelope<Chapter | ChapterConflict>>(
      `/api/mobile/notebook/chapters/${chapterId}`,
      fields,
    )
    body = res.data
  } catch (err) {
    // The conflict envelope may also come back with an HTTP error status.
    const failed = (err as { response?: { data?: ApiEnvelope<ChapterConflict> } })?.response?.data
    if (failed && typeof failed === 'object' && Number(failed.code) === 409) {
      throw new ChapterConflictError(failed.data)
    }
    throw err
  }
  if (Number(body?.code) === 409) throw new ChapterConflictError(body?.data as ChapterConflict)
  return body?.data as Chapter
}

/** Moves the chapter to the trash. */
export async function deleteChapter(chapterId: number): Promise<void> {
  await api.delete(`/api/mobile/notebook/chapters/${chapterId}`)
}

/** The reorder list for a volume list in display order (volume 0 included like the others). */
export function buildReorderRequest(volumes: readonly Pick<Volume, 'id' | 'chapters'>[]): ReorderVolume[] {
  return volumes.map((v, order) => ({
    id: v.id,
    order,
    chapters: v.chapters.map((c, i) => ({ id: c.id, order: i })),
  }))
}
