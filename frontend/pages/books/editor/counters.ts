// The editor's live figures for one page visit: characters added, writing and idle time, and what the mascot
// is told about them. Pure state transitions, driven by the page's timers.

/** Characters added during this visit; deletions lower the baseline but never the total. */
export interface VisitCounter {
  /** The chapter count last seen. */
  baseline: number
  /** Characters added during this visit. */
  added: number
}

export function createVisitCounter(): VisitCounter {
  return { baseline: 0, added: 0 }
}

/** Follows the chapter count to `count`: growth adds to the visit total, shrinking only moves the baseline. */
export function followCount(counter: VisitCounter, count: number): void {
  if (count > counter.baseline) counter.added += count - counter.baseline
  counter.baseline = count
}

/** A chapter was loaded (or its text replaced from elsewhere): start counting from its length, adding nothing. */
export function rebaseCount(counter: VisitCounter, count: number): void {
  counter.baseline = count
}

/** A change within this long of the tick counts the elapsed time as writing. */
export const ACTIVE_WINDOW_MS = 60_000
export const ACTIVITY_TICK_MS = 5_000

export interface ActivityClock {
  activeSeconds: number
  idleSeconds: number
  /** Time of the previous tick (ms). */
  lastTickAt: number
}

export function createActivityClock(now: number): ActivityClock {
  return { activeSeconds: 0, idleSeconds: 0, lastTickAt: now }
}

/**
 * One activity tick: the whole seconds since the previous tick go to writing time when the last change is less
 * than a minute old, else to idle time. The remainder below a second carries over to the next tick.
 */
export function tickActivity(clock: ActivityClock, now: number, lastChangeAt: number): void {
  const elapsed = Math.floor((now - clock.lastTickAt) / 1000)
  if (elapsed <= 0) return
  clock.lastTickAt += elapsed * 1000
  if (now - lastChangeAt < ACTIVE_WINDOW_MS) clock.activeSeconds += elapsed
  else clock.idleSeconds += elapsed
}

/** What the mascot bubble is told about this visit. */
export interface MascotFigures {
  wordsToday: number
  wordsPerMinute: number
  minutesIdle: number
}

export function mascotFigures(visitAdded: number, activeSeconds: number, idleSeconds: number): MascotFigures {
  return {
    wordsToday: visitAdded,
    wordsPerMinute: activeSeconds > 6 ? Math.round(visitAdded / (activeSeconds / 60)) : 0,
    minutesIdle: Math.floor(idleSeconds / 60),
  }
}

/** Chapter target limits of the target dialog. */
export const TARGET_MAX = 200_000

/** The target to store for what was typed into the target field: a whole number in 0..200,000. */
export function clampTarget(value: unknown): number {
  const n = typeof value === 'number' ? value : Number(value)
  if (!Number.isFinite(n)) return 0
  return Math.min(TARGET_MAX, Math.max(0, Math.round(n)))
}
