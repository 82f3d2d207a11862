// The "@" picker: which settings to offer for a query, the per-surface cache of a book's settings,
// and the editor plugin that notices an "@" query before the cursor.
import { Extension } from '@tiptap/core'
import { Plugin, PluginKey, type EditorState } from '@tiptap/pm/state'
import type { EditorView } from '@tiptap/pm/view'
import { listSettings, type Setting } from '@/api/worldbuilding'

/** What the picker needs of a setting. */
export type PickerSetting = Pick<Setting, 'id' | 'type' | 'name' | 'aliases' | 'importance'>

export interface PickerCandidate {
  setting: PickerSetting
  /** The alias the query matched, when the match came from an alias. */
  alias?: string
}

export const PICKER_LIMIT = 12
export const SETTINGS_CACHE_MS = 30_000

const collator = new Intl.Collator(undefined)

/**
 * Candidates for a query. Empty query: every setting, highest importance first, then by name.
 * Otherwise: name starts with the query (rank 0), name contains it (1), an alias contains it (2);
 * sorted by rank, ties in the settings' order, at most 12.
 */
export function rankSettings(settings: readonly PickerSetting[], query: string): PickerCandidate[] {
  const q = query.trim().toLowerCase()
  if (!q) {
    return [...settings]
      .sort((a, b) => (b.importance ?? 0) - (a.importance ?? 0) || collator.compare(a.name ?? '', b.name ?? ''))
      .map((setting) => ({ setting }))
  }
  const ranked: { rank: number; index: number; candidate: PickerCandidate }[] = []
  settings.forEach((setting, index) => {
    const name = (setting.name ?? '').toLowerCase()
    if (name.startsWith(q)) ranked.push({ rank: 0, index, candidate: { setting } })
    else if (name.includes(q)) ranked.push({ rank: 1, index, candidate: { setting } })
    else {
      const alias = (setting.aliases ?? []).find((a) => typeof a === 'string' && a.toLowerCase().includes(q))
      if (alias !== undefined) ranked.push({ rank: 2, index, candidate: { setting, alias } })
    }
  })
  ranked.sort((a, b) => a.rank - b.rank || a.index - b.index)
  return ranked.slice(0, PICKER_LIMIT).map((r) => r.candidate)
}

/**
 * A book's settings for one surface, read at most once per 30 s. A failed read is remembered for the same time
 * (and gives no candidates), so a writer typing against a failing service does not fire a request per key.
 */
export class SettingsCache {
  private bookId: number | null = null
  private fetchedAt = 0
  private items: PickerSetting[] = []
  private pending: Promise<PickerSetting[]> | null = null
  private pendingBook: number | null = null

  constructor(
    private readonly load: (bookId: number) => Promise<PickerSetting[]> = async (bookId) =>
      (await listSettings(bookId)).items,
    private readonly now: () => number = () => Date.now(),
  ) {}

  async settingsFor(bookId: number | null): Promise<PickerSetting[]> {
    if (!bookId) return []
    if (this.bookId === bookId && this.now() - this.fetchedAt < SETTINGS_CACHE_MS) return this.items
    if (this.pending && this.pendingBook === bookId) return this.pending
    this.pendingBook = bookId
    const request = this.load(bookId).then(
      (items) => {
        this.store(bookId, Array.isArray(items) ? items : [])
        return this.items
      },
      (err) => {
        console.error('[MarkdownEditor] settings load failed', err)
        this.store(bookId, [])
        return this.items
      },
    )
    this.pending = request
    try {
      return await request
    } finally {
      if (this.pending === request) this.pending = null
    }
  }

  private store(bookId: number, items: PickerSetting[]): void {
    this.bookId = bookId
    this.items = items
    this.fetchedAt = this.now()
  }
}

/** An "@" query in the text: the range covering "@" and the query, and the query itself. */
export interface MentionMatch {
  from: number
  to: number
  query: string
}

// Names are short; looking further back than this for the "@" keeps each keystroke cheap in long paragraphs.
const MAX_LOOKBACK = 64

/** The "@" query ending at the cursor, if any: "@" after any character, no white space in the query. */
export function findMentionMatch(state: EditorState): MentionMatch | null {
  const { selection } = state
  if (!selection.empty) return null
  const $pos = selection.$from
  if (!$pos.parent.isTextblock || $pos.parent.type.spec.code) return null
  const start = Math.max($pos.start(), $pos.pos - MAX_LOOKBACK)
  const before = state.doc.textBetween(start, $pos.pos, '\n', '\ufffc')
  const at = before.lastIndexOf('@')
  if (at < 0) return null
  const query = before.slice(at + 1)
  if (/[\s\ufffc]/.test(query)) return null
  const from = $pos.pos - (before.length - at)
  return { from, to: $pos.pos, query }
}

export interface MentionHandlers {
  /** A query appeared or changed. */
  onChange: (match: MentionMatch, view: EditorView) => void
  /** No query any more (or it was dismissed). */
  onExit: () => void
  /** Keys while the picker is open; return true when handled. */
  onKeyDown: (event: KeyboardEvent) => boolean
}

export const mentionTriggerKey = new PluginKey<{ dismissedAt: number | null }>('setting-mention')

/** Watches for "@" queries; Escape dismisses the current one until a new "@" is typed. */
export const SettingMentionTrigger = Extension.create<{ handlers: MentionHandlers | null }>({
  name: 'settingMentionTrigger',

  addOptions() {
    return { handlers: null }
  },

  addProseMirrorPlugins() {
    const handlers = () => this.options.handlers
    let current: MentionMatch | null = null
    let dismissedFrom: number | null = null

    return [
      new Plugin({
        key: mentionTriggerKey,
        view() {
          return {
            update(view, prev) {
              if (prev && prev.doc === view.state.doc && prev.selection.eq(view.state.selection)) return
              let match = view.editable ? findMentionMatch(view.state) : null
              if (match && dismissedFrom === match.from) match = null
              else if (!match || match.from !== dismissedFrom) dismissedFrom = null
              if (!match) {
                if (current) {
                  current = null
                  handlers()?.onExit()
                }
                return
              }
              if (current && current.from === match.from && current.to === match.to && current.query === match.query) return
              current = match
              handlers()?.onChange(match, view)
            },
            destroy() {
              if (current) handlers()?.onExit()
              current = null
            },
          }
        },
        props: {
          handleKeyDown(_view, event) {
            if (!current) return false
            if (event.key === 'Escape') {
              dismissedFrom = current.from
              current = null
              handlers()?.onExit()
              return true
            }
            return handlers()?.onKeyDown(event) ?? false
          },
        },
      }),
    ]
  },
})
