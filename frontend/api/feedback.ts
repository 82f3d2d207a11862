// Feedback tickets: the writer's own reports and, for administrators, review of everyone's.
import { api, type ApiEnvelope } from '@/core/http'
import { uploadedImageAddress } from './images'

export type FeedbackType = 'bug' | 'feature' | 'suggestion' | 'question' | 'other'
export type FeedbackStatus = 'pending' | 'reviewing' | 'accepted' | 'rejected' | 'shipped' | 'duplicate'
export type RewardType = 'none' | 'points'

export interface FeedbackTicket {
  id: number
  type: FeedbackType | string
  title: string
  description: string
  screenshots: string[]
  status: FeedbackStatus | string
  created_at: string
  reward_type: RewardType | string
  reward_amount: number
  reward_paid: boolean
  reviewer_note?: string
  user?: { id?: number; name?: string }
  app_platform?: string
  app_version?: string
}

export interface NewFeedback {
  type: FeedbackType
  title: string
  description: string
  screenshots: string[]
  app_platform: 'desktop'
  os: string
}

export interface Pagination {
  current_page: number
  total: number
  last_page: number
}

export interface FeedbackStats {
  by_status: Record<string, number>
  by_type: Record<string, number>
  reward_total: { points: number }
  pending_count: number
}

export interface FeedbackReview {
  status: Exclude<FeedbackStatus, 'pending'>
  reward_type?: RewardType
  reward_amount?: number
  reviewer_note?: string
}

export interface AdminFilter {
  status?: string
  type?: string
  q?: string
}

export async function listMyFeedback(perPage = 50): Promise<{ items: FeedbackTicket[]; pagination?: Pagination }> {
  const res = await api.get<ApiEnvelope<{ items?: FeedbackTicket[]; pagination?: Pagination }>>('/api/mobile/feedback', {
    params: { per_page: perPage },
  })
  const data = res.data?.data
  return { items: data?.items ?? [], pagination: data?.pagination }
}

export async function createFeedback(ticket: NewFeedback): Promise<FeedbackTicket | undefined> {
  const res = await api.post<ApiEnvelope<{ ticket?: FeedbackTicket }>>('/api/mobile/feedback', ticket)
  return res.data?.data?.ticket
}

export async function getFeedback(id: number): Promise<FeedbackTicket | undefined> {
  const res = await api.get<ApiEnvelope<{ ticket?: FeedbackTicket }>>(`/api/mobile/feedback/${id}`)
  return res.data?.data?.ticket
}

/** POST /api/v1/images (multipart `image` + `type` = "feedback"); resolves to the image address, or null. */
export async function uploadFeedbackImage(file: File): Promise<string | null> {
  const form = new FormData()
  form.append('image', file, file.name)
  form.append('type', 'feedback')
  const res = await api.post('/api/v1/images', form, { headers: { 'Content-Type': 'multipart/form-data' } })
  return uploadedImageAddress(res.data)
}

/** Query of the administrators' list: empty filters are left out. */
export function adminListParams(filter: AdminFilter): Record<string, string | number> {
  const params: Record<string, string | number> = { per_page: 50 }
  if (filter.status) params.status = filter.status
  if (filter.type) params.type = filter.type
  const q = filter.q?.trim()
  if (q) params.q = q
  return params
}

export async function listAllFeedback(filter: AdminFilter): Promise<FeedbackTicket[]> {
  const res = await api.get<ApiEnvelope<{ items?: FeedbackTicket[] }>>('/api/mobile/admin/feedback', {
    params: adminListParams(filter),
  })
  return res.data?.data?.items ?? []
}

export async function getFeedbackStats(): Promise<FeedbackStats> {
  const res = await api.get<ApiEnvelope<Partial<FeedbackStats>>>('/api/mobile/admin/feedback/stats')
  const data = res.data?.data
  return {
    by_status: data?.by_status ?? {},
    by_type: data?.by_type ?? {},
    reward_total: { points: data?.reward_total?.points ?? 0 },
    pending_count: data?.pending_count ?? 0,
  }
}

export async function reviewFeedback(id: number, review: FeedbackReview): Promise<FeedbackTicket | undefined> {
  const res = await api.patch<ApiEnvelope<{ ticket?: FeedbackTicket }>>(`/api/mobile/admin/feedback/${id}`, review)
  return res.data?.data?.ticket
}
