// Figures of the sprint mini-window.
import type { RoomChannelEvents } from '@/api/rooms'

/** The events the mini-window follows; readiness, countdown, relay turns and the end are the main window's. */
export const OVERLAY_EVENTS = [
  'member.joined',
  'member.left',
  'words.updated',
  'cheat.flagged',
  'cheer.sent',
  'room.started',
] as const satisfies readonly (keyof RoomChannelEvents)[]

/** A board bar's width in per cent of the best count (at least 1), kept between 2 and 100. */
export function overlayBarWidth(wordsDelta: number, best: number): number {
  const pct = ((Number(wordsDelta) || 0) / Math.max(1, best)) * 100
  return Math.min(100, Math.max(2, pct))
}
