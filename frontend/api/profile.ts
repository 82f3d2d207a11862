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

/** `uploadAvatarFile`: POST /api/mobile/me/avatar (multipart `avatar`); resolves to the new avatar address. */
export async function uploadAvatarFile(file: File): Promise<string | undefined> {
  const form = new FormData()
  form.append('avatar', file, file.name)
  // Let the browser set the multipart boundary instead of the client's JSON default.
  const res = await api.post<ApiEnvelope<{ avatar?: string }>>('/api/mobile/me/avatar', form, {
    headers: { 'Content-Type': 'multipart/form-data' },
  })
  return res.data?.data?.avatar
}

export interface LeaderboardEntry {
  user_id: number
  rank: number
  name: string
  avatar?: string
  books_count: number
  total_words: number
  is_me: boolean
}

export interface Leaderboard {
  items: LeaderboardEntry[]
  my_rank?: number
}

/** Writers ranked by total characters, with the viewer's own rank when ranked. */
export async function getLeaderboard(): Promise<Leaderboard> {
  const res = await api.get<ApiEnvelope<Partial<Leaderboard>>>('/api/mobile/leaderboard/writers')
  const data = res.data?.data
  return { items: data?.items ?? [], my_rank: data?.my_rank ?? undefined }
}
