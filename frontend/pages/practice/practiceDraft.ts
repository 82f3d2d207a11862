// The writing page's local draft: one local-storage entry per practice and question, written 1000 ms after the
// last body edit, written at once when the page is left with an edit pending, and deleted only by a successful
// submission — which first cancels the timer and closes the saver, so a later leave cannot write the draft back.

export const DRAFT_DELAY_MS = 1000

export interface DraftText {
  title: string
  body: string
}

export interface DraftSaver {
  /** The stored draft, when it exists and parses. */
  restore(): DraftText | null
  /** A body edit: (re)starts the timer; `read` is called when it fires so the latest title goes with the body. */
  schedule(read: () => DraftText): void
  /** Writes a pending draft at once (leaving the page). */
  flush(): void
  /** A successful submission: stop the timer, stop accepting writes, delete the draft. */
  discard(): void
}

export interface DraftSaverOptions {
  key: string
  storage?: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>
  /** Called after each write with the time it was written. */
  onSaved?: (at: Date) => void
}

export function createDraftSaver(options: DraftSaverOptions): DraftSaver {
  const storage = options.storage ?? localStorage
  let timer: ReturnType<typeof setTimeout> | null = null
  let pending: (() => DraftText) | null = null
  let closed = false

  function write(): void {
    if (timer !== null) clearTimeout(timer)
    timer = null
    const read = pending
    pending = null
    if (closed || !read) return
    const text = read()
    try {
      storage.setItem(options.key, JSON.stringify({ title: text.title, body: text.body }))
      options.onSaved?.(new Date())
    } catch {
      /* storage full or unavailable: the text stays on the page */
    }
  }

  return {
    restore() {
      try {
        const raw = storage.getItem(options.key)
        if (!raw) return null
        const parsed = JSON.parse(raw) as Partial<DraftText> | null
        if (!parsed || typeof parsed !== 'object') return null
        return {
          title: typeof parsed.title === 'string' ? parsed.title : '',
          body: typeof parsed.body === 'string' ? parsed.body : '',
        }
      } catch {
        return null
      }
    },
    schedule(read) {
      if (closed) return
      pending = read
      if (timer !== null) clearTimeout(timer)
      timer = setTimeout(write, DRAFT_DELAY_MS)
    },
    flush() {
      if (pending) write()
    },
    discard() {
      if (timer !== null) clearTimeout(timer)
      timer = null
      pending = null
      closed = true
      try {
        storage.removeItem(options.key)
      } catch {
        /* nothing to delete */
      }
    },
  }
}

/** The draft status line: "草稿已存 · HH:MM" in local time. */
export function draftSavedText(at: Date): string {
  return `草稿已存 · ${at.toTimeString().slice(0, 5)}`
}
