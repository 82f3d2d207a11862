import { describe, expect, it } from 'vitest'
import { inviteClipboardText, inviteLink, normaliseInviteCode, toNextMilestone } from './referral'

describe('invite code input', () => {
  it.each([
    ['  ab12cd  ', { kind: 'ok', code: 'AB12CD' }],
    ['AB12', { kind: 'ok', code: 'AB12' }],
    ['A'.repeat(16), { kind: 'ok', code: 'A'.repeat(16) }],
    ['ab1', { kind: 'invalid' }],
    ['A'.repeat(17), { kind: 'invalid' }],
    ['AB-12C', { kind: 'invalid' }],
    ['邀请码12', { kind: 'invalid' }],
    ['   ', { kind: 'empty' }],
    ['', { kind: 'empty' }],
  ])('%j reads as %j', (raw, expected) => {
    expect(normaliseInviteCode(raw)).toEqual(expected)
  })
})

describe('invite link', () => {
  const summary = { invite_code: 'AB12CD', registered_count: 0, rewarded_count: 0 }
  it.each([
    [{ ...summary, share_url: 'https://x.example/s/1' }, 'https://w.example', 'https://x.example/s/1'],
    [summary, 'https://w.example/', 'https://w.example/i/AB12CD'],
    [summary, '', null],
    [null, 'https://w.example', null],
  ])('%j with origin %j links to %j', (s, origin, link) => {
    expect(inviteLink(s, origin)).toBe(link)
  })
  it('names the writer, or 我', () => {
    expect(inviteClipboardText('林远', 'L')).toBe('林远 邀请你加入墨巢：L')
    expect(inviteClipboardText(undefined, 'L')).toBe('我 邀请你加入墨巢：L')
  })
  it('counts to the next milestone only when there is one', () => {
    expect(toNextMilestone({ ...summary, rewarded_count: 1, next_milestone: 3 })).toBe(2)
    expect(toNextMilestone({ ...summary, rewarded_count: 50 })).toBeNull()
    expect(toNextMilestone(null)).toBeNull()
  })
})
