// World-building calls: the settings (人物、场景、势力…) of a book.
import { api, type ApiEnvelope } from '@/core/http'

/** The seven kinds of setting, in the order of the world-building tab rail. */
export const SETTING_TYPES = ['character', 'place', 'world', 'system', 'faction', 'item', 'timeline'] as const
export type SettingType = (typeof SETTING_TYPES)[number]

/** One image generated for a setting. */
export interface SettingGalleryImage {
  url: string
  prompt?: string
  style?: string
}

/** Open-ended metadata of a setting; only the keys the interface reads or writes are typed. */
export interface SettingMeta {
  face?: string
  gallery?: SettingGalleryImage[]
  reference_images?: string[]
  turnaround?: string
  merged_aliases?: string[]
  hair_style?: string
  hair_color?: string
  eye_shape?: string
  eye_color?: string
  nose_shape?: string
  mouth_shape?: string
  face_features?: string
  accessories?: string
  outfit?: string
  other?: string
  外貌?: string
  appearance?: string
  性别?: string
  [key: string]: unknown
}

/** `Setting`: one world-building entry of a book, as the service sends it. */
export interface Setting {
  id: number
  /** One of SETTING_TYPES; unknown keys are passed through as sent. */
  type: SettingType | string
  name: string
  aliases: string[]
  summary?: string
  /** Left out by list responses; the single-record read carries it. */
  content?: string
  /** 1–10; new settings default to 5. */
  importance: number
  cover_url?: string | null
  linked_entity_id?: number | null
  meta: SettingMeta
  updated_at?: string
  deleted_at?: string
}

/** Number of settings per type key. */
export type SettingTypeCounts = Record<SettingType, number>

/** Counts with every type at 0. */
export function emptySettingCounts(): SettingTypeCounts {
  return { character: 0, place: 0, world: 0, system: 0, faction: 0, item: 0, timeline: 0 }
}

export interface SettingList {
  items: Setting[]
  counts: SettingTypeCounts
}

/** `listSettings`: the settings of a book, of one type or (without a type) of all types. */
export async function listSettings(bookId: number, type?: SettingType | string): Promise<SettingList> {
  const params = type ? { type } : undefined
  const res = await api.get<ApiEnvelope<{ items?: Setting[]; counts?: Partial<SettingTypeCounts> }>>(
    `/api/mobile/worldbuild/books/${bookId}/settings`,
    { params },
  )
  const data = res.data?.data
  return {
    items: Array.isArray(data?.items) ? data.items : [],
    counts: { ...emptySettingCounts(), ...(data?.counts ?? {}) },
  }
}

/** Fields a new setting may carry. */
export interface NewSettingFields {
  type: SettingType | string
  name: string
  aliases?: string[]
  summary?: string
  content?: string
  importance?: number
  linked_entity_id?: number | null
  meta?: SettingMeta
}

/** Fields an edit may change. */
export type SettingPatch = Partial<Pick<Setting, 'name' | 'aliases' | 'summary' | 'content' | 'importance' | 'meta'>>

/** One setting proposed by AI extraction. */
export interface GeneratedSetting {
  name: string
  summary?: string
  content?: string
  importance?: number
}

/** A place where an outline cites a setting. */
export interface SettingOutlineRef {
  kind: 'character_root' | 'background_root' | 'chapter_ref' | string
  outline_id: number
  outline_title: string
  chapter_index: number | null
  chapter_title?: string
}

/** How often chapters of the book mention a setting. */
export interface SettingMentions {
  items: { chapter_id: number; chapter_name: string; mentions_count: number; snippets: string[] }[]
  total_chapters: number
  total_mentions: number
}

/** The request without its undefined fields, which are never sent. */
function defined<T extends object>(fields: T): Partial<T> {
  return Object.fromEntries(Object.entries(fields).filter(([, v]) => v !== undefined)) as Partial<T>
}

export async function getSetting(id: number): Promise<Setting> {
  const res = await api.get<ApiEnvelope<{ setting?: Setting }>>(`/api/mobile/worldbuild/settings/${id}`)
  return res.data?.data?.setting as Setting
}

export async function createSetting(bookId: number, fields: NewSettingFields): Promise<Setting> {
  const res = await api.post<ApiEnvelope<{ setting?: Setting }>>(
    `/api/mobile/worldbuild/books/${bookId}/settings`,
    defined(fields),
  )
  return res.data?.data?.setting as Setting
}

export async function updateSetting(id: number, fields: SettingPatch): Promise<Setting> {
  const res = await api.patch<ApiEnvelope<{ setting?: Setting }>>(`/api/mobile/worldbuild/settings/${id}`, defined(fields))
  return res.data?.data?.setting as Setting
}

/** Moves a setting to the trash. */
export async function deleteSetting(id: number): Promise<void> {
  await api.delete(`/api/mobile/worldbuild/settings/${id}`)
}

export async function listTrashedSettings(bookId: number): Promise<Setting[]> {
  const res = await api.get<ApiEnvelope<{ items?: Setting[] }>>(`/api/mobile/worldbuild/books/${bookId}/settings-trash`)
  return res.data?.data?.items ?? []
}

export async function restoreSetting(id: number): Promise<Setting> {
  const res = await api.post<ApiEnvelope<{ setting?: Setting }>>(`/api/mobile/worldbuild/settings/${id}/restore`)
  return res.data?.data?.setting as Setting
}

/** Deletes a trashed setting for good. */
export async function purgeSetting(id: number): Promise<void> {
  await api.delete(`/api/mobile/worldbuild/settings/${id}/purge`)
}

export async function aiGenerateSettings(
  bookId: number,
  request: { type: SettingType | string; count: number },
): Promise<GeneratedSetting[]> {
  const res = await api.post<ApiEnvelope<{ items?: GeneratedSetting[] }>>(
    `/api/mobile/worldbuild/books/${bookId}/ai-generate`,
    request,
  )
  return res.data?.data?.items ?? []
}

export async function mergeEntityIntoSetting(id: number, entityId: number): Promise<Setting> {
  const res = await api.post<ApiEnvelope<{ setting?: Setting }>>(`/api/mobile/worldbuild/settings/${id}/merge-entity`, {
    entity_id: entityId,
  })
  return res.data?.data?.setting as Setting
}

export async function listSettingOutlineRefs(id: number): Promise<{ items: SettingOutlineRef[]; total: number }> {
  const res = await api.get<ApiEnvelope<{ items?: SettingOutlineRef[]; total?: number }>>(
    `/api/mobile/worldbuild/settings/${id}/outline-refs`,
  )
  return { items: res.data?.data?.items ?? [], total: res.data?.data?.total ?? 0 }
}

export async function listSettingMentions(id: number): Promise<SettingMentions> {
  const res = await api.get<ApiEnvelope<Partial<SettingMentions>>>(`/api/mobile/worldbuild/settings/${id}/mentions`)
  const data = res.data?.data
  return { items: data?.items ?? [], total_chapters: data?.total_chapters ?? 0, total_mentions: data?.total_mentions ?? 0 }
}

/** `ScanEntity`: a name the service found in the book's chapters (a character, place, item, …). */
export interface ScanEntity {
  id: number
  type: SettingType | string
  name: string
  aliases: string[]
  description?: string
  /** 1–10. */
  importance?: number
  first_chapter_index?: number
  mention_count?: number
}

/** `listEntities`: the entities the chapter scan finds in a book, of one type or of all types. */
export async function listEntities(bookId: number, type?: SettingType | string): Promise<ScanEntity[]> {
  const params = type ? { type } : undefined
  const res = await api.get<ApiEnvelope<{ items?: ScanEntity[] }>>(`/api/mobile/notebook/books/${bookId}/entities`, {
    params,
  })
  const items = res.data?.data?.items
  return Array.isArray(items) ? items : []
}
