// The hint that a book's world building is thin: shown when fewer than three settings exist, unless the writer
// asked not to be reminded for a week. Any failure (storage, the service) shows nothing.
import type { SettingList } from '@/api/worldbuilding'

export const SNOOZE_MS = 7 * 86_400_000
export const HINT_BELOW = 3

export function snoozeKey(bookId: number): string {
  return `durazove_nudge_snooze_${bookId}`
}

/** The hint's sentence for the book's setting total. */
export function hintText(total: number): string {
  const state = total === 0 ? '还没建档' : `只有 ${total} 条设定`
  return `这本书的zizu${state} — 人物、地点档案越全，AI 检文 / 续写越懂你的书`
}

export interface HintDeps {
  listSettings(bookId: number): Promise<Pick<SettingList, 'counts'>>
  storage: Pick<Storage, 'getItem' | 'setItem'>
  now(): number
}

/** Whether to show the hint for the book, and the total it names. */
export async function evaluateHint(deps: HintDeps, bookId: number): Promise<{ visible: boolean; total: number }> {
  const hidden = { visible: false, total: 0 }
  if (!bookId) return hidden
  try {
    const until = Number(deps.storage.getItem(snoozeKey(bookId)))
    if (Number.isFinite(until) && until > deps.now()) return hidden
    const { counts } = await deps.listSettings(bookId)
    const total = Object.values(counts).reduce((sum, n) => sum + (Number(n) || 0), 0)
    return { visible: total < HINT_BELOW, total }
  } catch {
    return hidden
  }
}

/** "7 天内不提醒": the time a week from now, as decimal milliseconds. */
export function snoozeHint(deps: Pick<HintDeps, 'storage' | 'now'>, bookId: number): void {
  try {
    deps.storage.setItem(snoozeKey(bookId), String(deps.now() + SNOOZE_MS))
  } catch {
    /* storage refused: the bar still goes away for this visit */
  }
}
