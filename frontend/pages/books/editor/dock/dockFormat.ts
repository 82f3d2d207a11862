// Figures and texts of the editor's tool dock, kept free of components so they can be checked on their own.
import type { RevenueConfig } from '@/api/books'
import type { QuickNote } from '@/api/notebooks'
import { formatDate } from '@/shared/dates'

/** Share of the chapter target written, as a whole percent in 0..100; 0 without a target. */
export function ringPercent(count: number, target: number): number {
  if (!(target > 0)) return 0
  return Math.min(100, Math.round((Math.max(0, count) / target) * 100))
}

/** Characters per minute of writing time; 0 until six seconds of writing make the rate meaningful. */
export function wordsPerMinute(visitCount: number, activeSeconds: number): number {
  if (activeSeconds < 6) return 0
  return Math.round(visitCount / (activeSeconds / 60))
}

/** A duration: "{s}s" under a minute, "{m}分" under an hour, else "{h}时{m}分". */
export function formatDuration(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds || 0))
  if (s < 60) return `${s}s`
  const minutes = Math.floor(s / 60)
  if (minutes < 60) return `${minutes}分`
  return `${Math.floor(minutes / 60)}时${minutes % 60}分`
}

/** How long ago `iso` was: "刚刚", "{n} 分钟前", "{n} 小时前", else the date ("2026年3月1日"). */
export function relativeTime(iso: string | undefined | null, now: number = Date.now()): string {
  if (!iso) return ''
  const t = new Date(iso).getTime()
  if (!Number.isFinite(t)) return ''
  const diff = Math.max(0, now - t)
  if (diff < 60_000) return '刚刚'
  if (diff < 3_600_000) return `${Math.floor(diff / 60_000)} 分钟前`
  if (diff < 86_400_000) return `${Math.floor(diff / 3_600_000)} 小时前`
  return formatDate(t)
}

/** Pinned notes first, then newest first by `created_at` compared as text. Returns a new array. */
export function sortNotes(notes: readonly QuickNote[]): QuickNote[] {
  return [...notes].sort((a, b) => {
    const pa = a.pinned_at ? 1 : 0
    const pb = b.pinned_at ? 1 : 0
    if (pa !== pb) return pb - pa
    const ca = a.created_at ?? ''
    const cb = b.created_at ?? ''
    return ca < cb ? 1 : ca > cb ? -1 : 0
  })
}

export type ImportanceClass = 'high' | 'mid' | 'low'

/** 8 or more "high", 4 to 7 "mid", anything else (or missing) "low". */
export function importanceClass(importance: number | null | undefined): ImportanceClass {
  if (typeof importance !== 'number' || !Number.isFinite(importance)) return 'low'
  if (importance >= 8) return 'high'
  if (importance >= 4) return 'mid'
  return 'low'
}

/** The agent sends at most this many characters of context, the newest ones. */
export const AGENT_CONTEXT_CHARS = 3000

/** The agent's context: the editor's AI context, a blank line, the accepted segments; its last 3,000 characters. */
export function agentContext(aiContext: string | null | undefined, segments: readonly string[]): string {
  const full = `${aiContext ?? ''}\n\n${segments.join('\n\n')}`
  return full.length > AGENT_CONTEXT_CHARS ? full.slice(full.length - AGENT_CONTEXT_CHARS) : full
}

/** The royalty mode's label; anything unknown reads as the share mode. */
export function royaltyModeLabel(mode: string | undefined): string {
  if (mode === 'flat') return '千字买断'
  if (mode === 'mixed') return '混合'
  return '千字+分成'
}

/** The line under the estimate explaining how it is computed. */
export function royaltyNote(config: Partial<RevenueConfig>): string {
  if (config.mode === 'flat') return `千字买断 ¥${config.flat_price_per_kword ?? 0}`
  if (config.mode === 'mixed') return `前 ${config.mixed_flat_words ?? 0} 字买断 ¥${config.flat_price_per_kword ?? 0}/千字 + 后续分成`
  return `千字 ¥${config.share_price_per_kword ?? 0} × 均订 ${config.share_avg_subs ?? 0} × 分成 ${config.share_split_percent ?? 0}%`
}
