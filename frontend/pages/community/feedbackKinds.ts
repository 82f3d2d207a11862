// Labels and rules shared by the writer's feedback page and the administrators' review desk: type and status labels,
// the reward and time texts, adding screenshots within the limit, and the review form.
import type { FeedbackReview, FeedbackTicket, FeedbackType, RewardType } from '@/api/feedback'

export const MAX_SCREENSHOTS = 6

export const FEEDBACK_TYPES: { value: FeedbackType; label: string; adminLabel: string }[] = [
  { value: 'bug', label: 'Bug', adminLabel: 'Bug' },
  { value: 'feature', label: '新功能', adminLabel: '功能' },
  { value: 'suggestion', label: '建议', adminLabel: '建议' },
  { value: 'question', label: '提问', adminLabel: '提问' },
  { value: 'other', label: '其它', adminLabel: '其它' },
]

const STATUS_LABELS: Record<string, string> = {
  pending: '待审核',
  reviewing: '审核中',
  accepted: '已采纳',
  rejected: '未采纳',
  shipped: '已上线',
  duplicate: '重复',
}

export function typeLabel(type: string, admin = false): string {
  const t = FEEDBACK_TYPES.find((x) => x.value === type)
  return t ? (admin ? t.adminLabel : t.label) : type
}

export function statusLabel(status: string): string {
  return STATUS_LABELS[status] ?? status
}

export function rewardText(ticket: Pick<FeedbackTicket, 'reward_type' | 'reward_amount'>): string {
  return ticket.reward_type === 'points' ? `${ticket.reward_amount} 积分` : '无'
}

/** Month/day hour:minute in local time, minutes two-digit. */
export function timeLabel(iso: string): string {
  const t = new Date(iso)
  if (Number.isNaN(t.getTime())) return ''
  return `${t.getMonth() + 1}/${t.getDate()} ${t.getHours()}:${String(t.getMinutes()).padStart(2, '0')}`
}

/** The administrator's card shows the description cut to 120 characters plus "…". */
export function cutDescription(text: string, limit = 120): string {
  const chars = Array.from(text)
  return chars.length > limit ? `${chars.slice(0, limit).join('')}…` : text
}

/** Which of the newly chosen files fit beside `current` attached screenshots; `overflow` asks for the warning. */
export function fitScreenshots<T>(current: number, chosen: T[]): { take: T[]; overflow: boolean } {
  const free = Math.max(0, MAX_SCREENSHOTS - current)
  return { take: chosen.slice(0, free), overflow: current + chosen.length > MAX_SCREENSHOTS }
}

/**
 * Uploads files one after another, reporting progress; each address goes to `add`, a failure to `fail` and the
 * rest go on.
 */
export async function uploadInTurn<T>(
  files: T[],
  upload: (file: T) => Promise<string | null>,
  hooks: { add: (address: string) => void; fail: (error: unknown) => void; progress: (done: number, total: number) => void },
): Promise<void> {
  hooks.progress(0, files.length)
  for (let i = 0; i < files.length; i++) {
    try {
      const address = await upload(files[i])
      if (address) hooks.add(address)
      else hooks.fail(new Error('没有返回图片地址'))
    } catch (error) {
      hooks.fail(error)
    }
    hooks.progress(i + 1, files.length)
  }
}

export type ReviewStatus = FeedbackReview['status']

export const REVIEW_STATUSES: { value: ReviewStatus; label: string }[] = [
  { value: 'reviewing', label: '审核中' },
  { value: 'accepted', label: '采纳' },
  { value: 'rejected', label: '驳回' },
  { value: 'shipped', label: '已上线' },
  { value: 'duplicate', label: '重复' },
]

export interface ReviewForm {
  status: ReviewStatus
  reward_type: RewardType
  reward_amount: number
  reviewer_note: string
}

export function reviewForm(ticket: FeedbackTicket): ReviewForm {
  const status = (REVIEW_STATUSES.some((s) => s.value === ticket.status) ? ticket.status : 'reviewing') as ReviewStatus
  return {
    status,
    reward_type: ticket.reward_type === 'points' ? 'points' : 'none',
    reward_amount: Number(ticket.reward_amount) || 0,
    reviewer_note: ticket.reviewer_note ?? '',
  }
}

export function reviewSaveDisabled(form: ReviewForm): boolean {
  return form.status === 'accepted' && form.reward_type !== 'none' && !(form.reward_amount > 0)
}

export function reviewPayload(form: ReviewForm): FeedbackReview {
  const payload: FeedbackReview = { status: form.status }
  if (form.status === 'accepted') {
    payload.reward_type = form.reward_type
    payload.reward_amount = form.reward_amount
  }
  const note = form.reviewer_note.trim()
  if (note) payload.reviewer_note = note
  return payload
}
