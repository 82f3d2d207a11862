// Crash-safety copy of a chapter's unsaved title and text in local storage, and the decision what to do with a
// copy found when the chapter loads. Storage failures never reach the editor: a full or missing storage simply
// means no copy, and an entry that cannot be read counts as absent.

/** One stashed chapter, as stored under `inkden_draft_{chapterId}`. */
export interface ChapterStash {
  title: string
  content: string
  /** The service version the edit started from. */
  saved_remote_at: string | null
  /** When this entry was written (ISO date-time). */
  stashed_at: string
}

export function stashKey(chapterId: number): string {
  return `inkden_draft_${chapterId}`
}

function defaultStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null
  } catch {
    return null
  }
}

/** A stash as read back: an entry written by an older build may lack the title or the text. */
export type StoredStash = Omit<ChapterStash, 'title' | 'content'> & { title?: string; content?: string }

/** The chapter's stash, or null when there is none or it cannot be read. */
export function readStash(chapterId: number, storage: Storage | null = defaultStorage()): StoredStash | null {
  let raw: string | null
  try {
    raw = storage?.getItem(stashKey(chapterId)) ?? null
  } catch {
    return null
  }
  if (!raw) return null
  try {
    const parsed = JSON.parse(raw) as Partial<ChapterStash> | null
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return null
    if (typeof parsed.content !== 'string' && typeof parsed.title !== 'string') return null
    return {
      title: typeof parsed.title === 'string' ? parsed.title : undefined,
      content: typeof parsed.content === 'string' ? parsed.content : undefined,
      saved_remote_at: typeof parsed.saved_remote_at === 'string' ? parsed.saved_remote_at : null,
      stashed_at: typeof parsed.stashed_at === 'string' ? parsed.stashed_at : '',
    }
  } catch {
    return null
  }
}

/** Writes the chapter's stash; returns false when storage refused it (full or unavailable). */
export function writeStash(
  chapterId: number,
  entry: { title: string; content: string; savedRemoteAt: string | null; at: number },
  storage: Storage | null = defaultStorage(),
): boolean {
  if (!storage) return false
  try {
    const value: ChapterStash = {
      title: entry.title,
      content: entry.content,
      saved_remote_at: entry.savedRemoteAt,
      stashed_at: new Date(entry.at).toISOString(),
    }
    storage.setItem(stashKey(chapterId), JSON.stringify(value))
    return true
  } catch {
    return false
  }
}

export function deleteStash(chapterId: number, storage: Storage | null = defaultStorage()): void {
  try {
    storage?.removeItem(stashKey(chapterId))
  } catch {
    /* storage unavailable: nothing to delete */
  }
}

/** What the loaded chapter looks like, for judging a stash. */
export interface LoadedChapter {
  name?: string | null
  content?: string | null
  updated_at?: string | null
}

export type StashVerdict =
  | { kind: 'none' }
  /** Same title and text as the loaded version: nothing to offer. */
  | { kind: 'identical' }
  /**
   * Text the service never received. `olderThanRemote` marks a copy written before the loaded version, i.e. the
   * chapter was saved elsewhere since: it is still offered, because dropping it would lose the only copy.
   */
  | { kind: 'offer'; stash: StoredStash; minutes: number; olderThanRemote: boolean }

function timeOf(iso: string | null | undefined): number {
  if (!iso) return 0
  const t = Date.parse(iso)
  return Number.isNaN(t) ? 0 : t
}

/** Minutes since `stashedAt` for the restore prompt: rounded, at least 1. */
export function stashAgeMinutes(stashedAt: string, now: number): number {
  const t = Date.parse(stashedAt)
  if (Number.isNaN(t)) return 1
  return Math.max(1, Math.round((now - t) / 60000))
}

/** Decides what to do with a stash found after a chapter loaded. */
export function judgeStash(stash: StoredStash | null, loaded: LoadedChapter, now: number): StashVerdict {
  if (!stash) return { kind: 'none' }
  if ((stash.content ?? '') === (loaded.content ?? '') && (stash.title ?? '') === (loaded.name ?? '')) return { kind: 'identical' }
  const stashedAt = Date.parse(stash.stashed_at)
  // A copy older than the loaded version differs from it, so its text never reached the service (another device
  // saved in between). It is offered like any other copy instead of being dropped: the writer decides.
  const olderThanRemote = !Number.isNaN(stashedAt) && stashedAt <= timeOf(loaded.updated_at)
  return { kind: 'offer', stash, minutes: stashAgeMinutes(stash.stashed_at, now), olderThanRemote }
}

export const STASH_DIALOG_TITLE = '发现未上传的本地草稿'

export function stashPromptText(minutes: number): string {
  return `这一章在 ${minutes} 分钟前有一份本地修改没成功上传到云端。要恢复吗？\n（恢复后保存即覆盖远端版本）`
}
