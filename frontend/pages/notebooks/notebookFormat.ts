// Text rules of the notebooks pages and the trash: relative times, countdowns, file names and the note saver.
import type { NotebookNote } from '@/api/notebooks'
import { formatDate } from '@/shared/dates'

/** Notebook colours offered, in order (and none). */
export const NOTEBOOK_COLORS = ['#A23B33', '#446EFA', '#9B5DE5', '#4CAF50', '#FFA726', '#FF6B9D', '#1d4ed8']

const MINUTE = 60_000
const HOUR = 60 * MINUTE
const DAY = 24 * HOUR

function timeOf(value: string | null | undefined): number | null {
  if (!value) return null
  const t = Date.parse(value)
  return Number.isNaN(t) ? null : t
}

/** The notebooks page: whole hours under a day (a fresh item reads "0 小时前"), days under 30, else the date. */
export function relativeCoarse(value: string | null | undefined, now = Date.now()): string {
  const t = timeOf(value)
  if (t === null) return ''
  const diff = Math.max(0, now - t)
  if (diff < DAY) return `${Math.floor(diff / HOUR)} 小时前`
  if (diff < 30 * DAY) return `${Math.floor(diff / DAY)} 天前`
  return formatDate(t)
}

/** The notebook page: "刚刚", minutes, hours, days under 30, else the date. */
export function relativeFine(value: string | null | undefined, now = Date.now()): string {
  const t = timeOf(value)
  if (t === null) return ''
  const diff = Math.max(0, now - t)
  if (diff < MINUTE) return '刚刚'
  if (diff < HOUR) return `${Math.floor(diff / MINUTE)} 分钟前`
  if (diff < DAY) return `${Math.floor(diff / HOUR)} 小时前`
  if (diff < 30 * DAY) return `${Math.floor(diff / DAY)} 天前`
  return formatDate(t)
}

/** The trash page's period, counted locally from `deleted_at`. */
export const TRASH_DAYS = 15

/** Days left before an item is cleared: rounded up, never below 0; the whole period when `deleted_at` is missing. */
export function trashDaysLeft(deletedAt: string | null | undefined, now = Date.now()): number {
  const t = timeOf(deletedAt)
  if (t === null) return TRASH_DAYS
  return Math.max(0, Math.ceil((t + TRASH_DAYS * DAY - now) / DAY))
}

export function trashCountdownText(days: number): string {
  return days <= 0 ? '即将清理' : `还剩 ${days} 天自动清理`
}

/** A note title as lists show it. */
export function noteTitle(title: string | null | undefined): string {
  return title && title.trim() ? title : '（无标题）'
}

/** "已保存 · HH:MM" in the 24-hour clock whatever the locale (a 12-hour locale would otherwise cut "1:30:"). */
export function savedStatus(at: Date = new Date()): string {
  return `已保存 · ${at.toLocaleTimeString('zh-CN', { hour: '2-digit', minute: '2-digit', hour12: false })}`
}

// The notebooks' file names and saved paths follow the shared rules of every export.
export { safeFileName, shortPath } from '@/shared/share/fileNames'

export interface NoteSnapshot {
  id: number
  title: string
  content_html: string
}

export interface NoteSaverOptions {
  /** The open note as it stands now, or null when none is open. */
  snapshot: () => NoteSnapshot | null
  save: (snap: NoteSnapshot, keepalive: boolean) => Promise<NotebookNote>
  /** The answer of a save, for the note that was saved (which may no longer be the open one). */
  onSaved: (id: number, note: NotebookNote) => void
  onError: (id: number, error: unknown) => void
  delay?: number
}

/**
 * Saves the open note one second after the last change, one save at a time. A flush saves at once: the note is
 * captured when the flush is asked for, so a later switch cannot redirect it, and it waits for a save already
 * running so two saves of the same note never race.
 */
export class NoteSaver {
  private timer: ReturnType<typeof setTimeout> | null = null
  private chain: Promise<unknown> = Promise.resolve()
  // The note whose last save failed: its edits exist only on the page until a save succeeds.
  private failedId: number | null = null
  constructor(private readonly o: NoteSaverOptions) {}

  get pending(): boolean {
    return this.timer !== null
  }

  /** Edits not on the service: waiting for the timer, or refused by the last save. */
  get unsaved(): boolean {
    return this.pending || this.failedId !== null
  }

  /** The writer gave the open note's unsaved edits up: nothing is pending or failed any more. */
  discard(): void {
    this.cancel()
    this.failedId = null
  }

  /** An edit: (re)starts the timer. */
  touch(): void {
    this.cancel()
    this.timer = setTimeout(() => {
      this.timer = null
      void this.flush()
    }, this.o.delay ?? 1000)
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer)
    this.timer = null
  }

  /** Saves the open note now; resolves false when that save failed. */
  flush(keepalive = false): Promise<boolean> {
    this.cancel()
    const snap = this.o.snapshot()
    if (!snap) return Promise.resolve(true)
    const run = this.chain.then(
      () =>
        this.o.save(snap, keepalive).then(
          (note) => {
            if (this.failedId === snap.id) this.failedId = null
            this.o.onSaved(snap.id, note)
            return true
          },
          (error: unknown) => {
            this.failedId = snap.id
            this.o.onError(snap.id, error)
            return false
          },
        ),
    )
    this.chain = run
    return run
  }
}
