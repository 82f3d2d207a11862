// The book opener's form rules: which recipes a channel shows, the lens chip, the filter hint, when the wizard may
// move on or generate, and the generate request.
import type { GenerateOutlineRequest } from '@/api/outlines'

export type OpenBookMode = 'character' | 'event'

export interface OpenBookForm {
  mode: OpenBookMode
  name: string
  /** 1 男频, 2 女频, 3 不限 */
  channel: number
  genre: number | string | ''
  target_words: number
  character_ids: (number | string)[]
  archetype_ids: (number | string)[]
  main_line: string
}

export const MAX_NAME = 30
export const MAX_MAIN_LINE = 200
export const MAX_PICKS = 3

export const CHANNEL_CHOICES = [
  { value: 1, label: '男频' },
  { value: 2, label: '女频' },
  { value: 3, label: '不限' },
] as const

export const TARGET_CHOICES = [
  { value: 0, label: '不设目标' },
  { value: 100000, label: '10 万字' },
  { value: 300000, label: '30 万字' },
  { value: 1000000, label: '100 万字' },
] as const

export const STEP_TITLES = ['思路', '基本信息', '挑配方', '生成'] as const

export function emptyOpenBookForm(): OpenBookForm {
  return { mode: 'character', name: '', channel: 1, genre: '', target_words: 0, character_ids: [], archetype_ids: [], main_line: '' }
}

/** A lens with empty or missing entries counts as `both`. */
function lensOf(lens: readonly string[] | undefined): readonly string[] {
  return lens && lens.length ? lens : ['both']
}

/** Whether a recipe shows under a channel: all under 不限, else `both` or the channel's side. */
export function lensVisible(lens: readonly string[] | undefined, channel: number): boolean {
  if (channel === 3) return true
  const l = lensOf(lens)
  return l.includes('both') || (channel === 1 && l.includes('male')) || (channel === 2 && l.includes('female'))
}

/** The chip on a recipe card: 女频 wins over 男频; none for `both` or an empty lens. */
export function lensChip(lens: readonly string[] | undefined): string | null {
  if (!lens?.length) return null
  if (lens.includes('female')) return '女频'
  if (lens.includes('male')) return '男频'
  return null
}

export function filterByChannel<T extends { lens?: readonly string[] }>(items: readonly T[], channel: number): T[] {
  return items.filter((r) => lensVisible(r.lens, channel))
}

/** The channel label shown in bold in the filter hint, or null when no hint is shown (不限). */
export function hintChannel(channel: number): string | null {
  return channel === 1 ? '男频' : channel === 2 ? '女频' : null
}

/** Adds or removes `id`; refuses (returns null) a pick beyond the limit. */
export function togglePick<T>(list: readonly T[], id: T, max = MAX_PICKS): T[] | null {
  if (list.includes(id)) return list.filter((x) => x !== id)
  if (list.length >= max) return null
  return [...list, id]
}

/** "下一步" on step 1 needs a mode, on step 2 a name. */
export function canAdvance(step: number, form: OpenBookForm): boolean {
  if (step === 1) return form.mode === 'character' || form.mode === 'event'
  if (step === 2) return form.name.trim().length > 0
  return false
}

/** "✨ 让 AI 开书" needs a character type and an archetype, or a main line and an archetype. */
export function canGenerate(form: OpenBookForm): boolean {
  if (form.archetype_ids.length === 0) return false
  if (form.mode === 'character') return form.character_ids.length > 0
  return form.main_line.trim().length > 0
}

/** The book id of a `from_book` query, only when it is all decimal digits. */
export function parseFromBook(value: unknown): number | undefined {
  const raw = Array.isArray(value) ? value[0] : value
  if (typeof raw !== 'string' || !/^\d+$/.test(raw)) return undefined
  const id = Number(raw)
  return Number.isSafeInteger(id) && id > 0 ? id : undefined
}

export function buildGenerateRequest(form: OpenBookForm, fromBook?: number): GenerateOutlineRequest {
  const req: GenerateOutlineRequest = {
    archetype_ids: [...form.archetype_ids],
    character_ids: form.mode === 'event' ? [] : [...form.character_ids],
    extra: { title_hint: form.name.trim(), channel: form.channel, target_words: form.target_words, mode: form.mode },
  }
  if (form.genre !== '') req.genre = form.genre
  if (form.mode === 'event') req.main_line = form.main_line.trim()
  if (fromBook !== undefined) req.book_id = fromBook
  return req
}
