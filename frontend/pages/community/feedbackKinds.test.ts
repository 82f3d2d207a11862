import { describe, expect, it } from 'vitest'
import type { FeedbackTicket } from '@/api/feedback'
import {
  cutDescription,
  fitScreenshots,
  rewardText,
  reviewForm,
  reviewPayload,
  reviewSaveDisabled,
  statusLabel,
  timeLabel,
  typeLabel,
  uploadInTurn,
  type ReviewForm,
} from './feedbackKinds'

const ticket = (over: Partial<FeedbackTicket> = {}): FeedbackTicket => ({
  id: 1,
  type: 'bug',
  title: 't',
  description: 'd',
  screenshots: [],
  status: 'pending',
  created_at: '2025-03-04T05:06:07.000Z',
  reward_type: 'none',
  reward_amount: 0,
  reward_paid: false,
  ...over,
})

describe('labels', () => {
  it('names types for writers and administrators, and statuses as they come when unknown', () => {
    expect(typeLabel('feature')).toBe('新功能')
    expect(typeLabel('feature', true)).toBe('功能')
    expect(statusLabel('rejected')).toBe('未采纳')
    expect(statusLabel('archived')).toBe('archived')
    expect(rewardText({ reward_type: 'points', reward_amount: 50 })).toBe('50 积分')
    expect(rewardText({ reward_type: 'none', reward_amount: 50 })).toBe('无')
  })
  it('writes times as month/day hour:minute in local time', () => {
    const t = new Date(2025, 0, 5, 9, 3)
    expect(timeLabel(t.toISOString())).toBe('1/5 9:03')
  })
  it('cuts a long description to 120 characters plus an ellipsis', () => {
    expect(cutDescription('字'.repeat(130))).toBe(`${'字'.repeat(120)}…`)
    expect(cutDescription('字'.repeat(120))).toBe('字'.repeat(120))
  })
})

describe('screenshots', () => {
  it.each([
    [4, 4, 2, true],
    [0, 6, 6, false],
    [5, 1, 1, false],
    [6, 2, 0, true],
  ])('%i attached + %i chosen: %i taken, warning %s', (current, chosen, taken, overflow) => {
    const r = fitScreenshots(current, Array.from({ length: chosen }, (_, i) => i))
    expect(r.take).toHaveLength(taken)
    expect(r.overflow).toBe(overflow)
  })

  it('4 + 4 uploads two, one failing, and keeps the other', async () => {
    const { take } = fitScreenshots(4, ['a', 'b', 'c', 'd'])
    const added: string[] = []
    const failed: string[] = []
    const progress: string[] = []
    await uploadInTurn(take, async (f) => {
      if (f === 'a') throw new Error('太大了')
      return `/uploads/${f}.png`
    }, {
      add: (a) => added.push(a),
      fail: (e) => failed.push((e as Error).message),
      progress: (d, t) => progress.push(`${d}/${t}`),
    })
    expect(added).toEqual(['/uploads/b.png'])
    expect(failed).toEqual(['太大了'])
    expect(progress).toEqual(['0/2', '1/2', '2/2'])
  })
})

describe('review form', () => {
  it('opens a pending ticket as reviewing, with the stored reward and note', () => {
    expect(reviewForm(ticket())).toEqual({ status: 'reviewing', reward_type: 'none', reward_amount: 0, reviewer_note: '' })
    expect(reviewForm(ticket({ status: 'accepted', reward_type: 'points', reward_amount: 50, reviewer_note: '好' }))).toEqual({
      status: 'accepted',
      reward_type: 'points',
      reward_amount: 50,
      reviewer_note: '好',
    })
  })

  const form = (over: Partial<ReviewForm>): ReviewForm => ({
    status: 'accepted',
    reward_type: 'points',
    reward_amount: 0,
    reviewer_note: '',
    ...over,
  })
  it.each([
    [form({}), true],
    [form({ reward_amount: -1 }), true],
    [form({ reward_amount: 10 }), false],
    [form({ reward_type: 'none' }), false],
    [form({ status: 'rejected' }), false],
  ])('%j: save disabled %s', (f, disabled) => {
    expect(reviewSaveDisabled(f)).toBe(disabled)
  })

  it.each([
    [form({ reward_amount: 100, reviewer_note: '  谢谢 ' }), { status: 'accepted', reward_type: 'points', reward_amount: 100, reviewer_note: '谢谢' }],
    [form({ status: 'rejected', reward_amount: 100, reviewer_note: '   ' }), { status: 'rejected' }],
    [form({ status: 'shipped' }), { status: 'shipped' }],
    [form({ reward_type: 'none' }), { status: 'accepted', reward_type: 'none', reward_amount: 0 }],
  ])('%j is sent as %j', (f, payload) => {
    expect(reviewPayload(f)).toEqual(payload)
  })
})
