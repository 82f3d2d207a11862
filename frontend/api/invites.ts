// The referral programme: the writer's own invite code and the binding to whoever invited the writer.
import { api, type ApiEnvelope } from '@/core/http'

export interface InviteSummary {
  invite_code: string
  share_url?: string
  registered_count: number
  rewarded_count: number
  next_milestone?: number
}

export interface InviterStatus {
  has_inviter: boolean
  can_claim: boolean
  within_reward_window: boolean
  days_remaining_for_reward: number
  status?: 'registered' | 'rewarded' | 'blocked'
  inviter?: { name?: string; avatar?: string }
  newbie_progress?: { current_words?: number; percent?: number }
}

export interface InviteMe {
  summary: InviteSummary | null
  recent: unknown[]
  /** Missing when the service sent no status at all. */
  inviter_status?: InviterStatus
}

export async function getInviteMe(): Promise<InviteMe> {
  const res = await api.get<ApiEnvelope<Partial<InviteMe>>>('/api/mobile/invite/me')
  const data = res.data?.data
  return { summary: data?.summary ?? null, recent: data?.recent ?? [], inviter_status: data?.inviter_status }
}

export async function claimInvite(inviteCode: string): Promise<void> {
  await api.post('/api/mobile/invite/claim', { invite_code: inviteCode })
}
