// Book catalogue calls: the writer's books, their covers and the per-book revenue configuration.
import { api, type ApiEnvelope } from '@/core/http'

/** Per-book counters kept by the service; each may be missing (= 0). */
export interface BookStats {
  characters?: number
  places?: number
  plot_points?: number
  entities?: number
}

/** A writer's book as the service sends it. */
export interface Book {
  id: number
  name: string
  one_liner?: string
  intro?: string
  /** Channel: 1 男频, 2 女频, 3 不限; missing counts as 1. */
  type?: number
  /** Genre id of GENRES; 0 or missing = none. */
  category_id?: number
  keywords?: string[]
  target_words?: number
  /** 0 连载中, 1 已完结, 2 暂停 — may arrive as text. */
  serial_status?: number | string
  cover_image?: string
  words_count?: number
  stats?: BookStats
  updated_at?: string
}

/** Fields the wizard sends when creating a book. */
export interface NewBookFields {
  name: string
  type: number
  intro?: string
  category_id?: number
  target_words?: number
  keywords?: string[]
  one_liner?: string
}

/** Editable fields of a book. */
export type BookPatch = Partial<
  Pick<
    Book,
    'name' | 'one_liner' | 'intro' | 'type' | 'category_id' | 'target_words' | 'serial_status' | 'cover_image' | 'keywords'
  >
>

export type RevenueMode = 'flat' | 'share' | 'mixed'

/** How a book earns; estimates are computed locally with `estimateRevenue`. */
export interface RevenueConfig {
  mode: RevenueMode | string
  flat_price_per_kword: number
  share_price_per_kword: number
  share_avg_subs: number
  share_split_percent: number
  mixed_flat_words: number
}

export const DEFAULT_REVENUE_CONFIG: Readonly<RevenueConfig> = Object.freeze({
  mode: 'share',
  flat_price_per_kword: 50,
  share_price_per_kword: 0.05,
  share_avg_subs: 30000,
  share_split_percent: 60,
  mixed_flat_words: 0,
})

/** Cover styles offered for AI covers. */
export type CoverStyle = 'realistic' | 'anime' | 'ink'

export async function listMyBooks(): Promise<Book[]> {
  const res = await api.get<ApiEnvelope<{ items?: Book[] }>>('/api/mobile/notebook/my/books')
  return res.data?.data?.items ?? []
}

export async function createBook(fields: NewBookFields): Promise<Book> {
  const res = await api.post<ApiEnvelope<Book>>('/api/mobile/notebook/books', { ...fields, station: 'desktop' })
  return res.data?.data as Book
}

export async function updateBook(id: number, fields: BookPatch): Promise<Book> {
  const res = await api.patch<ApiEnvelope<Book>>(`/api/mobile/notebook/books/${id}`, fields)
  return res.data?.data as Book
}

/** Moves the book to the trash. */
export async function deleteBook(id: number): Promise<void> {
  await api.delete(`/api/mobile/notebook/books/${id}`)
}

/** Uploads a cover picture; resolves to the new `cover_image` URL. */
export async function uploadBookCover(id: number, file: File | Blob): Promise<string> {
  const form = new FormData()
  form.append('image', file)
  const res = await api.post<ApiEnvelope<{ cover_image?: string }>>(`/api/mobile/notebook/books/${id}/cover`, form, {
    timeout: 60000,
    // Let the browser write the multipart boundary.
    headers: { 'Content-Type': 'multipart/form-data' },
  })
  return res.data?.data?.cover_image ?? ''
}

/** Generates a cover preview without applying it; resolves to its `image_url`. */
export async function generateBookCover(id: number, style: CoverStyle): Promise<string> {
  const res = await api.post<ApiEnvelope<{ image_url?: string }>>(
    `/api/mobile/notebook/books/${id}/cover/generate`,
    { style, apply: false },
    { timeout: 120000 },
  )
  return res.data?.data?.image_url ?? ''
}

export async function getRevenueConfig(id: number): Promise<RevenueConfig> {
  const res = await api.get<ApiEnvelope<{ config?: RevenueConfig }>>(`/api/mobile/notebook/books/${id}/revenue-config`)
  return res.data?.data?.config ?? { ...DEFAULT_REVENUE_CONFIG }
}

export async function saveRevenueConfig(id: number, config: RevenueConfig): Promise<RevenueConfig> {
  const res = await api.put<ApiEnvelope<{ config?: RevenueConfig }>>(
    `/api/mobile/notebook/books/${id}/revenue-config`,
    config,
  )
  return res.data?.data?.config ?? config
}
