import { describe, expect, it } from 'vitest'
import { DEFAULT_REVENUE_CONFIG } from '@/api/books'
import type { QuickNote } from '@/api/notebooks'
import {
  agentContext,
  formatDuration,
  importanceClass,
  relativeTime,
  ringPercent,
  royaltyModeLabel,
  royaltyNote,
  sortNotes,
  wordsPerMinute,
} from './dockFormat'

describe('ringPercent', () => {
  it.each([
    [500, 0, 0],
    [500, -5, 0],
    [0, 2000, 0],
    [1000, 3000, 33],
    [1005, 2000, 50],
    [2000, 2000, 100],
    [3000, 2000, 100],
  ])('%i written of %i → %i%%', (count, target, percent) => {
    expect(ringPercent(count, target)).toBe(percent)
  })
})

describe('wordsPerMinute', () => {
  it.each([
    [100, 0, 0],
    [100, 5, 0],
    [100, 6, 1000],
    [300, 120, 150],
    [0, 600, 0],
  ])('%i characters in %i s → %i', (count, seconds, rate) => {
    expect(wordsPerMinute(count, seconds)).toBe(rate)
  })
})

describe('formatDuration', () => {
  it.each([
    [0, '0s'],
    [59, '59s'],
    [60, '1分'],
    [3599, '59分'],
    [3600, '1时0分'],
    [3725, '1时2分'],
    [90061, '25时1分'],
  ])('%i s → %s', (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text)
  })
})

describe('relativeTime', () => {
  const now = Date.parse('2026-03-10T12:00:00Z')
  it.each([
    ['2026-03-10T11:59:30Z', '刚刚'],
    ['2026-03-10T11:59:00Z', '1 分钟前'],
    ['2026-03-10T11:01:00Z', '59 分钟前'],
    ['2026-03-10T09:00:00Z', '3 小时前'],
    ['2026-03-09T12:00:01Z', '23 小时前'],
  ])('%s → %s', (iso, text) => {
    expect(relativeTime(iso, now)).toBe(text)
  })
  it('falls back to the locale date after a day and to nothing for a missing time', () => {
    expect(relativeTime('2026-03-01T12:00:00Z', now)).toBe('2026年3月1日')
    expect(relativeTime(undefined, now)).toBe('')
    expect(relativeTime('nonsense', now)).toBe('')
  })
})

describe('sortNotes', () => {
  const note = (id: number, created_at: string, pinned_at: string | null = null): QuickNote => ({
    id,
    content: `n${id}`,
    book_id: null,
    created_at,
    pinned_at,
  })
  it('puts pinned notes first, each group newest first, without touching the input', () => {
    const input = [
      note(1, '2026-01-01 10:00:00'),
      note(2, '2026-01-03 10:00:00'),
      note(3, '2026-01-02 10:00:00', '2026-01-05 00:00:00'),
      note(4, '2026-01-04 10:00:00'),
      note(5, '2026-01-01 09:00:00', '2026-01-06 00:00:00'),
    ]
    expect(sortNotes(input).map((n) => n.id)).toEqual([3, 5, 4, 2, 1])
    expect(input.map((n) => n.id)).toEqual([1, 2, 3, 4, 5])
  })
})

describe('importanceClass', () => {
  it.each([
    [10, 'high'],
    [8, 'high'],
    [7, 'mid'],
    [4, 'mid'],
    [3, 'low'],
    [0, 'low'],
    [undefined, 'low'],
    [null, 'low'],
  ])('%s → %s', (value, cls) => {
    expect(importanceClass(value as number | undefined)).toBe(cls)
  })
})

describe('agentContext', () => {
  it('joins the context and the accepted segments with blank lines', () => {
    expect(agentContext('前文', ['一', '二'])).toBe('前文\n\n一\n\n二')
    expect(agentContext(undefined, [])).toBe('\n\n')
  })
  it('keeps only the last 3,000 characters', () => {
    const context = 'a'.repeat(2000)
    const segments = ['b'.repeat(800), 'c'.repeat(800)]
    const sent = agentContext(context, segments)
    expect(sent).toHaveLength(3000)
    expect(sent.endsWith('c'.repeat(800))).toBe(true)
    // 2000 + 2 + 800 + 2 + 800 = 3604 characters; the first 604 are dropped.
    expect(sent.startsWith('a'.repeat(1396) + '\n\n')).toBe(true)
  })
})

describe('royalty texts', () => {
  it.each([
    ['flat', '千字买断'],
    ['share', '千字+分成'],
    ['mixed', '混合'],
    ['other', '千字+分成'],
    [undefined, '千字+分成'],
  ])('mode %s is labelled %s', (mode, label) => {
    expect(royaltyModeLabel(mode)).toBe(label)
  })
  it('explains each mode', () => {
    const c = { ...DEFAULT_REVENUE_CONFIG, flat_price_per_kword: 80, mixed_flat_words: 100000 }
    expect(royaltyNote({ ...c, mode: 'flat' })).toBe('千字买断 ¥80')
    expect(royaltyNote({ ...c, mode: 'share' })).toBe('千字 ¥0.05 × 均订 30000 × 分成 60%')
    expect(royaltyNote({ ...c, mode: 'mixed' })).toBe('前 100000 字买断 ¥80/千字 + 后续分成')
  })
})
