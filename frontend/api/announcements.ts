// Industry announcements (contests, calls for submissions, notices).
import { api, type ApiEnvelope } from '@/core/http'

export interface Announcement {
  id: number
  title: string
  category_label?: string | null
  platform?: string
  summary?: string | null
  genre_tags?: string[]
  deadline_text?: string
  is_expired?: boolean
  prize?: string
  link?: string
  source_url?: string
  content?: string
  click_count?: number
  [field: string]: unknown
}

/** The newest announcements, `perPage` of them (the service's default is 10). */
export async function listAnnouncements(perPage?: number): Promise<Announcement[]> {
  const params = perPage === undefined ? undefined : { per_page: perPage }
  const res = await api.get<ApiEnvelope<{ items?: Announcement[] }>>('/api/mobile/industry/announcements', { params })
  return res.data?.data?.items ?? []
}

export async function getAnnouncement(id: number): Promise<Announcement> {
  const res = await api.get<ApiEnvelope<Announcement>>(`/api/mobile/industry/announcements/${id}`)
  return res.data?.data as Announcement
}
