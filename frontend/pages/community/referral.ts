// The referral programme's rules on the profile page: reading a typed invite code, the link to share, and the
// counts line of the referral card.
import type { InviteSummary } from '@/api/invites'

export const INVITE_FORMAT_WARNING = '邀请码格式不对（6 位大写字母+数字）'

export type InviteCodeInput = { kind: 'empty' } | { kind: 'invalid' } | { kind: 'ok'; code: string }

/** The typed code trimmed and in capitals; 4 to 16 letters A-Z and digits are sent, anything else is refused. */
export function normaliseInviteCode(raw: string): InviteCodeInput {
  const code = raw.trim().toUpperCase()
  if (!code) return { kind: 'empty' }
  if (!/^[A-Z0-9]{4,16}$/.test(code)) return { kind: 'invalid' }
  return { kind: 'ok', code }
}

/** `share_url`, else `{web origin}/i/{code}`, else null (nothing to copy). */
export function inviteLink(summary: InviteSummary | null, webOrigin: string): string | null {
  if (summary?.share_url) return summary.share_url
  if (summary?.invite_code && webOrigin) return `${webOrigin.replace(/\/+$/, '')}/i/${summary.invite_code}`
  return null
}

export function inviteClipboardText(name: string | undefined, link: string): string {
  return `${name || '我'} 邀请你加入墨巢：${link}`
}

/** People still needed for the next milestone, or null without one. */
export function toNextMilestone(summary: InviteSummary | null): number | null {
  if (!summary || summary.next_milestone == null) return null
  return summary.next_milestone - (summary.rewarded_count ?? 0)
}
