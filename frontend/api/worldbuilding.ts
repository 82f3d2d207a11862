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
