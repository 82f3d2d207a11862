import { describe, expect, it } from 'vitest'
import {
  challengePreview,
  clampGoal,
  formatLargeNumber,
  goalPercent,
  greeting,
  heroLine,
  hubRelativeTime,
  isValidInviteCode,
  latestBook,
  normaliseInviteCode,
  workspaceRelativeTime,
} from './workspaceFormat'
import { collectRecentChapters } from './createHub'

describe('numbers and goal', () => {
  it.each([
    [0, '0'],
    [9999, (9999).toLocaleString()],
    [10000, '1.0 万'],
    [32500, '3.3 万'],
  ])('formatLargeNumber(%i) = %s', (n, shown) => {
    expect(formatLargeNumber(n)).toBe(shown)
  })

  it.each([
    [80000, 50000],
    ['abc', 0],
    [null, 0],
    [-5, 0],
    [1500, 1500],
  ])('clampGoal(%j) = %i', (value, saved) => {
    expect(clampGoal(value)).toBe(saved)
  })

  it.each([
    [0, 0, 0],
    [1500, 3000, 50],
    [4000, 3000, 100],
    [500, 0, 0],
  ])('goalPercent(%i, %i) = %i', (today, goal, pct) => {
    expect(goalPercent(today, goal)).toBe(pct)
  })

  it.each([
    [0, 0, 3000, '从一个故事开始 · 你的作家职业空间'],
    [2, 0, 3000, '今天还没写字 · 翻开作品继续吧'],
    [2, 3000, 3000, '今日已达成目标 · 3000 字'],
    [2, 1000, 3000, '继续保持 · 离目标还有 2000 字'],
  ])('heroLine(%i books, %i today, goal %i)', (books, today, goal, line) => {
    expect(heroLine(books, today, goal)).toBe(line)
  })

  it.each([
    [3, '', '夜深了'],
    [6, '青禾', '早上好，青禾'],
    [12, undefined, '下午好'],
    [18, '青禾', '晚上好，青禾'],
  ])('greeting at %i h', (hour, name, text) => {
    expect(greeting(hour, name)).toBe(text)
  })
})

describe('relative times', () => {
  const now = Date.parse('2025-06-15T12:00:00Z')
  const ago = (ms: number) => new Date(now - ms).toISOString()
  it.each([
    [ago(10_000), '1 分钟前', '刚刚'],
    [ago(5 * 60_000), '5 分钟前', '5 分钟前'],
    [ago(3 * 3600_000), '3 小时前', '3 小时前'],
    [ago(8 * 86400_000), '8 天前', `${new Date(now - 8 * 86400_000).getMonth() + 1}-${new Date(now - 8 * 86400_000).getDate()}`],
  ])('%s → workspace %s, hub %s', (iso, ws, hub) => {
    expect(workspaceRelativeTime(iso, now)).toBe(ws)
    expect(hubRelativeTime(iso, now)).toBe(hub)
  })

  it('reads a missing time as 未知 on the hub', () => {
    expect(hubRelativeTime(undefined, now)).toBe('未知')
  })
})

describe('latestBook', () => {
  it('takes the latest updated_at, a missing time counting as the oldest', () => {
    const books = [
      { id: 1, name: 'a' },
      { id: 2, name: 'b', updated_at: '2025-01-01T00:00:00Z' },
      { id: 3, name: 'c', updated_at: '2025-03-01T00:00:00Z' },
    ]
    expect(latestBook(books)?.id).toBe(3)
  })

  it('falls back to the first book when none has a time', () => {
    expect(latestBook([{ id: 4, name: 'x' }, { id: 5, name: 'y' }])?.id).toBe(4)
  })
})

describe('invite codes', () => {
  it.each([
    [' ab12 ', 'AB12', true],
    ['ab-12cd', 'AB-12CD', false],
    ['abc', 'ABC', false],
    ['A'.repeat(17), 'A'.repeat(17), false],
  ])('%j → %s valid %s', (raw, code, valid) => {
    expect(normaliseInviteCode(raw)).toBe(code)
    expect(isValidInviteCode(code)).toBe(valid)
  })
})

describe('challengePreview', () => {
  const long = '甲'.repeat(90)
  it.each([
    ['plain text', '写一段雨夜对话', '写一段雨夜对话'],
    ['JSON with a preferred key', JSON.stringify({ title: 't', prompt: '主角在雨夜遇到旧友' }), '主角在雨夜遇到旧友'],
    ['preferred key order', JSON.stringify({ text: '文本内容很长', scenario: '场景描述' }), '场景描述'],
    ['JSON without keys takes the first long text', JSON.stringify({ a: 'abc', b: { c: '足够长的文字' } }), '足够长的文字'],
    ['JSON without any long text is shown raw', '{"a":"ab"}', '{"a":"ab"}'],
    ['broken JSON is shown raw', '{not json', '{not json'],
    ['cut to 80 characters', long, `${'甲'.repeat(80)}…`],
  ])('%s', (_label, content, preview) => {
    expect(challengePreview(content)).toBe(preview)
  })
})

describe('collectRecentChapters', () => {
  it('sorts chapters of all books by time as text, missing last, and cuts to six', () => {
    const chapter = (id: number, updated_at?: string) => ({ id, name: `章${id}`, words_count: id, updated_at })
    const loaded = [
      {
        book: { id: 1, name: '甲' },
        structure: {
          book: { name: '甲', words_count: 0 },
          volumes: [{ id: 0, name: '', chapters: [chapter(1), chapter(2, '2025-01-02'), chapter(3, '2025-01-05')] }],
        },
      },
      {
        book: { id: 2, name: '乙' },
        structure: {
          book: { name: '乙', words_count: 0 },
          volumes: [
            { id: 5, name: '', chapters: [chapter(4, '2025-01-04'), chapter(5, '2025-01-01')] },
            { id: 6, name: '', chapters: [chapter(6, '2025-01-03'), chapter(7, '2024-12-31')] },
          ],
        },
      },
    ]
    const recent = collectRecentChapters(loaded)
    expect(recent.map((c) => c.id)).toEqual([3, 4, 6, 2, 5, 7])
    expect(recent[1]).toMatchObject({ book_id: 2, book_name: '乙' })
  })
})
