// Reference suggestions on the editor side: grouping for the panel, the marking walk over the document, and the
// scheduler of the AI scan that runs after a longer stretch of writing.
import type { Editor } from '@tiptap/core'
import type { ChapterSuggestion } from '@/api/chapterAi'

export interface SuggestionGroup {
  key: string
  settingId: number | null
  name: string
  settingName: string
  settingType: string
  isNew: boolean
  items: ChapterSuggestion[]
}

/**
 * Groups by (setting id, or "new:" + name) and found name. Groups with a setting come first; within each kind
 * larger groups first; ties keep the order of first appearance.
 */
export function groupSuggestions(items: ChapterSuggestion[]): SuggestionGroup[] {
  const groups = new Map<string, SuggestionGroup>()
  for (const s of items) {
    const owner = s.setting_id != null ? String(s.setting_id) : `new:${s.suggested_name}`
    const key = `${owner}\u0000${s.suggested_name}`
    let g = groups.get(key)
    if (!g) {
      g = {
        key,
        settingId: s.setting_id ?? null,
        name: s.suggested_name,
        settingName: s.setting_name,
        settingType: s.setting_type,
        isNew: !!s.is_new,
        items: [],
      }
      groups.set(key, g)
    }
    g.items.push(s)
  }
  const list = [...groups.values()]
  // Array.prototype.sort is stable: equal groups keep their first-appearance order.
  return list.sort((a, b) => {
    const kind = Number(a.settingId === null) - Number(b.settingId === null)
    return kind !== 0 ? kind : b.items.length - a.items.length
  })
}

export const TYPE_LETTERS: Record<string, string> = {
  character: '人',
  place: '地',
  faction: '势',
  item: '物',
  system: '体',
  world: '界',
  timeline: '时',
}
export function typeLetter(type: string): string {
  return TYPE_LETTERS[type] ?? '?'
}

export interface MarkTarget {
  id: number
  type: string
  name: string
  bookId?: number | null
}

/**
 * Marks one occurrence of `name`: walks the document's text in order, skipping text that already carries a
 * setting reference, and turns the first occurrence into a reference (no space added: the text around it stays
 * as written). Returns whether one was found.
 */
export function markOneOccurrence(editor: Editor, name: string, target: MarkTarget): boolean {
  if (!name) return false
  const { state } = editor
  const markType = state.schema.marks.settingReference
  if (!markType) return false
  let found: { from: number; to: number } | null = null
  state.doc.descendants((node, pos) => {
    if (found) return false
    if (!node.isText || !node.text) return true
    if (node.marks.some((m) => m.type === markType)) return false
    const at = node.text.indexOf(name)
    if (at >= 0) found = { from: pos + at, to: pos + at + name.length }
    return false
  })
  if (!found) return false
  const { from, to } = found
  const mark = markType.create({ id: target.id, type: target.type || 'character', name: target.name, bookId: target.bookId ?? null })
  const tr = state.tr.replaceWith(from, to, state.schema.text(name, [mark]))
  editor.view.dispatch(tr)
  return true
}

/** Marks up to `count` occurrences; returns how many were marked. */
export function markOccurrences(editor: Editor, name: string, count: number, target: MarkTarget): number {
  let k = 0
  while (k < count && markOneOccurrence(editor, name, target)) k++
  return k
}

// ----- AI scan scheduling ---------------------------------------------------------------------------------------

export const SCAN_MIN_NEW_CHARS = 500
export const SCAN_DELAY_MS = 60_000
export const SCAN_QUIET_MS = 59_000

export interface ScanSchedulerDeps {
  /** The text's current length. */
  textLength(): number
  /** Time of the latest change. */
  lastChangeAt(): number
  now(): number
  runScan(): void
  setTimer?: (fn: () => void, ms: number) => unknown
  clearTimer?: (handle: unknown) => void
}

/**
 * After every successful save: once at least 500 characters were written since the baseline, (re)start a 60 s
 * timer; when it fires, the scan runs only if the writer has been quiet for 59 s.
 */
export function createScanScheduler(deps: ScanSchedulerDeps) {
  const setTimer = deps.setTimer ?? ((fn, ms) => setTimeout(fn, ms))
  const clearTimer = deps.clearTimer ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>))
  let baseline = 0
  let timer: unknown = null

  function cancel(): void {
    if (timer !== null) clearTimer(timer)
    timer = null
  }

  function afterSave(): void {
    if (deps.textLength() - baseline < SCAN_MIN_NEW_CHARS) return
    cancel()
    timer = setTimer(() => {
      timer = null
      if (deps.now() - deps.lastChangeAt() < SCAN_QUIET_MS) return
      deps.runScan()
    }, SCAN_DELAY_MS)
  }

  /** A chapter opened (or a scan finished): the baseline is the text's length now. */
  function reset(length: number = deps.textLength()): void {
    baseline = length
  }

  /** Opening a chapter cancels a pending scan and takes the loaded length. */
  function chapterOpened(length: number): void {
    cancel()
    reset(length)
  }

  return { afterSave, reset, chapterOpened, cancel, pending: () => timer !== null, baseline: () => baseline }
}
