// The writer's own profile: details, totals and the daily word goal.
import { api, type ApiEnvelope } from '@/core/http'

export interface ProfileUser {
  id: number
  name: string
  handle?: string
  signature?: string
  introduction?: string
  avatar?: string
  is_author?: boolean
  daily_word_goal?: number | null
  [field: string]: unknown
}

export interface ProfileStats {
  total_words?: number
  books?: number
  points?: number
  follows?: number
  fans?: number
}

export interface Profile {
  user?: ProfileUser
  stats?: ProfileStats
}

export interface ProfilePatch {
  name?: string
  handle?: string
  signature?: string
  introduction?: string
  daily_word_goal?: number
}

export async function getMyProfile(): Promise<Profile> {
  const res = await api.get<ApiEnvelope<Profile>>('/api/mobile/me/profile')
  return res.data?.data ?? {}
}

export async function updateMyProfile(fields: ProfilePatch): Promise<ProfileUser | undefined> {
  const res = await api.patch<ApiEnvelope<{ user?: ProfileUser }>>('/api/mobile/me/profile', fields)
  return res.data?.data?.user
}

export interface WritingActivity {
  total_words?: number
  active_days?: number
  current_streak?: number
  max_streak?: number
  best_day?: { words?: number }
  series?: { date: string; words: number }[]
}

/** The writer's daily output over the last `days` days. */
export async function getWritingActivity(days: number): Promise<WritingActivity> {
  const res = await api.get<ApiEnvelope<WritingActivity>>('/api/mobile/me/writing-activity', { params: { days } })
  return res.data?.data ?? {}
}
