// A room's live channel, shared by everyone in this document who follows the room. The channel is subscribed by
// the first user and left only when the last one lets go, so no reader can remove a channel another still relies
// on. In the main window the sprint store is its only user; the mini-window (a document of its own) has its own.
import { ROOM_CHANNEL_EVENTS, roomChannelName, type RoomChannelEvents } from '@/api/rooms'
import { leave, listen, onSubscriptionError, privateChannel } from '@/core/realtime'

export type RoomEventName = keyof RoomChannelEvents

/** What a user of the channel hears: every event it asked for, and a refused or failed subscription. */
export interface RoomChannelListener {
  onEvent<E extends RoomEventName>(event: E, payload: RoomChannelEvents[E]): void
  onError?(error: unknown): void
}

/** The warning shown wherever a room's live figures depend on a channel that could not be set up. */
export const REALTIME_WARNING = '实时连接失败，字数将延迟同步'

interface Entry {
  listeners: Set<RoomChannelListener>
  /** Set once the subscription failed; later users hear it at once. */
  failure: { error: unknown } | null
}

const channels = new Map<number, Entry>()

function fail(entry: Entry, error: unknown): void {
  if (entry.failure) return
  entry.failure = { error }
  console.error('[Room] realtime setup failed', error)
  for (const l of [...entry.listeners]) l.onError?.(error)
}

function subscribe(roomId: number, entry: Entry): void {
  const name = roomChannelName(roomId)
  try {
    const channel = privateChannel(name)
    for (const event of ROOM_CHANNEL_EVENTS) {
      listen(channel, `.${event}`, (payload: RoomChannelEvents[typeof event]) => {
        if (channels.get(roomId) !== entry) return
        for (const l of [...entry.listeners]) l.onEvent(event, payload)
      })
    }
    // The authorisation is asked after `privateChannel` returned: a 403 arrives here, later.
    onSubscriptionError(channel, (error) => {
      if (channels.get(roomId) === entry) fail(entry, error)
    })
  } catch (error) {
    fail(entry, error)
  }
}

/**
 * Follows room `roomId`: `listener` hears its events until the returned function is called. A subscription that
 * fails (now or later) is logged once and reported to every listener, including ones that join afterwards.
 */
export function openRoomChannel(roomId: number, listener: RoomChannelListener): () => void {
  let entry = channels.get(roomId)
  const fresh = !entry
  if (!entry) {
    entry = { listeners: new Set(), failure: null }
    channels.set(roomId, entry)
  }
  entry.listeners.add(listener)
  if (fresh) subscribe(roomId, entry)
  else if (entry.failure) listener.onError?.(entry.failure.error)
  const mine = entry
  let released = false
  return () => {
    if (released) return
    released = true
    mine.listeners.delete(listener)
    if (mine.listeners.size > 0 || channels.get(roomId) !== mine) return
    channels.delete(roomId)
    try {
      leave(roomChannelName(roomId))
    } catch {
      /* already gone */
    }
  }
}

/** How many users follow room `roomId` in this document (0 when the channel is closed). */
export function roomChannelUsers(roomId: number): number {
  return channels.get(roomId)?.listeners.size ?? 0
}
