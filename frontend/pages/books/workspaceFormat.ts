// Display rules of the workspace and the creation hub: numbers, relative times, the greeting and small parsers.
import type { Book } from '@/api/books'
import { formatDate } from '@/shared/dates'
import { formatCount } from '@/shared/numbers'

/** 10,000 and above as "{n/10000 with one decimal} 万", smaller counts with zh-CN digit grouping. */
export function formatLargeNumber(n: number | undefined | null): string {
  const value = Number(n) || 0
  if (value >= 10000) return `${(value / 10000).toFixed(1)} 万`
  return formatCount(value)
}

const MINUTE = 60_000
const HOUR = 60 * MINUTE
const DAY = 24 * HOUR

/** Workspace relative time: minutes (at least 1), hours, days under 30, then the date ("2026年12月15日"). */
export function workspaceRelativeTime(iso: string | undefined, now: number = Date.now()): string {
  if (!iso) return ''
  const t = Date.parse(iso)
  if (Number.isNaN(t)) return ''
  const diff = Math.max(0, now - t)
  if (diff < HOUR) return `${Math.max(1, Math.floor(diff / MINUTE))} 分钟前`
  if (diff < DAY) return `${Math.floor(diff / HOUR)} 小时前`
  if (diff < 30 * DAY) return `${Math.floor(diff / DAY)} 天前`
  return formatDate(t)
}

/** Hub relative time: 刚刚, minutes, hours, days under 7, then "{month}-{day}"; 未知 without a time. */
export function hubRelativeTime(iso: string | undefined, now: number = Date.now()): string {
  if (!iso) return '未知'
  const t = Date.parse(iso)
  if (Number.isNaN(t)) return '未知'
  const diff = Math.max(0, now - t)
  if (diff < MINUTE) return '刚刚'
  if (diff < HOUR) return `${Math.floor(diff / MINUTE)} 分钟前`
  if (diff < DAY) return `${Math.floor(diff / HOUR)} 小时前`
  if (diff < 7 * DAY) return `${Math.floor(diff / DAY)} 天前`
  const d = new Date(t)
  return `${d.getMonth() + 1}-${d.getDate()}`
}

const WEEKDAYS = ['周日', '周一', '周二', '周三', '周四', '周五', '周六']

/** "{m}月{d}日 · 周X". */
export function dateEyebrow(date: Date): string {
  return `${date.getMonth() + 1}月${date.getDate()}日 · ${WEEKDAYS[date.getDay()]}`
}

export type DayPart = 'night' | 'morning' | 'afternoon' | 'evening'

export function dayPart(hour: number): DayPart {
  if (hour < 6) return 'night'
  if (hour < 12) return 'morning'
  if (hour < 18) return 'afternoon'
  return 'evening'
}

const GREETINGS: Record<DayPart, string> = { night: '夜深了', morning: '早上好', afternoon: '下午好', evening: '晚上好' }

export function greeting(hour: number, name?: string | null): string {
  return GREETINGS[dayPart(hour)] + (name ? `，${name}` : '')
}

/** The line under the greeting. */
export function heroLine(bookCount: number, today: number, goal: number): string {
  if (bookCount === 0) return '从一个故事开始 · 你的作家职业空间'
  if (today === 0) return '今天还没写字 · 翻开作品继续吧'
  if (today >= goal) return `今日已达成目标 · ${today} 字`
  return `继续保持 · 离目标还有 ${goal - today} 字`
}

/** The book touched most recently; a missing time counts as the oldest, ties keep the service order. */
export function latestBook(books: readonly Book[]): Book | undefined {
  let best: Book | undefined
  let bestTime = -Infinity
  for (const b of books) {
    const t = b.updated_at ? Date.parse(b.updated_at) : NaN
    const time = Number.isNaN(t) ? -Infinity : t
    if (!best || time > bestTime) {
      best = b
      bestTime = time
    }
  }
  return best
}

/** Goal ring percentage: today / goal in whole per cent, capped at 100; 0 for a goal of 0. */
export function goalPercent(today: number, goal: number): number {
  if (!goal) return 0
  return Math.min(100, Math.round((today / goal) * 100))
}

/** The goal as saved: clamped into 0..50,000, a non-number becomes 0. */
export function clampGoal(value: unknown): number {
  const n = typeof value === 'number' ? value : Number(value)
  if (value === null || value === '' || !Number.isFinite(n)) return 0
  return Math.min(50000, Math.max(0, Math.round(n)))
}

/** An invite code as sent: trimmed and upper-cased. */
export function normaliseInviteCode(raw: string): string {
  return raw.trim().toUpperCase()
}

export function isValidInviteCode(code: string): boolean {
  return /^[A-Z0-9]{4,16}$/.test(code)
}

const PREVIEW_KEYS = ['scenario', 'situation', 'prompt', 'description', 'text'] as const

function firstLongText(value: unknown): string | undefined {
  if (typeof value === 'string') return value.length > 4 ? value : undefined
  if (Array.isArray(value)) {
    for (const v of value) {
      const found = firstLongText(v)
      if (found) return found
    }
    return undefined
  }
  if (value && typeof value === 'object') {
    for (const v of Object.values(value)) {
      const found = firstLongText(v)
      if (found) return found
    }
  }
  return undefined
}

/** A readable preview of a challenge's content (which may be JSON), cut to 80 characters plus "…". */
export function challengePreview(content: string | undefined | null): string {
  const raw = content ?? ''
  let text = raw
  const trimmed = raw.trim()
  if (trimmed.startsWith('{') || trimmed.startsWith('[')) {
    try {
      const parsed: unknown = JSON.parse(trimmed)
      let picked: string | undefined
      if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) {
        const record = parsed as Record<string, unknown>
        for (const key of PREVIEW_KEYS) {
          if (typeof record[key] === 'string') {
            picked = record[key] as string
            break
          }
        }
      }
      text = picked ?? firstLongText(parsed) ?? raw
    } catch {
      text = raw
    }
  }
  return text.length > 80 ? `${text.slice(0, 80)}…` : text
}

/** A local calendar day as YYYY-MM-DD. */
export function localDay(date: Date): string {
  const m = String(date.getMonth() + 1).padStart(2, '0')
  const d = String(date.getDate()).padStart(2, '0')
  return `${date.getFullYear()}-${m}-${d}`
}
