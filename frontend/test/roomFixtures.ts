// Shared fixtures of the room tests: rooms and members with plain defaults, and a fake realtime connection that
// records what was subscribed and left and lets a test send channel events or refuse a subscription.
//
//   vi.mock('@/core/realtime', async () => (await import('@/test/roomFixtures')).fakeRealtimeModule())
//   beforeEach(() => rt.reset())
//   rt.emit('room.5', 'room.ended', {})
import type { Room, RoomMember } from '@/api/rooms'

export function makeRoom(over: Partial<Room> = {}): Room {
  return {
    id: 5,
    name: '夜行',
    theme: '武侠',
    mode: 'solo',
    status: 'waiting',
    room_code: '一马当先',
    host_id: 1,
    max_members: 8,
    target_minutes: 30,
    target_words: 0,
    started_at: null,
    scheduled_start_at: null,
    ...over,
  }
}

export function makeMember(userId: number, over: Partial<RoomMember> = {}): RoomMember {
  return {
    id: userId * 10,
    user_id: userId,
    name: `作者${userId}`,
    is_ready: false,
    words_start: 0,
    words_current: 0,
    words_delta: 0,
    cheat_score: 0,
    cheat_status: 'clean',
    last_heartbeat_at: null,
    ...over,
  }
}

type Handler = (payload: unknown) => void

interface FakeChannel {
  name: string
}

/** The fake connection's record; one per test run, reset in `beforeEach`. */
export const rt = {
  /** Handlers by channel name and event name (with its leading "."). */
  handlers: new Map<string, Map<string, Handler[]>>(),
  errorHandlers: new Map<string, Handler[]>(),
  subscribed: [] as string[],
  left: [] as string[],
  /** Subscriptions, leaves and disconnects in order. */
  log: [] as string[],
  /** `privateChannel` throws (no connection at all). */
  failSubscribe: false,

  reset(): void {
    this.handlers.clear()
    this.errorHandlers.clear()
    this.subscribed.length = 0
    this.left.length = 0
    this.log.length = 0
    this.failSubscribe = false
  },

  /** Sends `event` on channel `name` to every handler bound to it. */
  emit(name: string, event: string, payload: unknown): void {
    for (const h of this.handlers.get(name)?.get(`.${event}`) ?? []) h(payload)
  },

  /** The channel's authorisation is refused after the subscription was made (as a 403 from the auth call). */
  refuse(name: string, status = 403): void {
    for (const h of this.errorHandlers.get(name) ?? []) h({ type: 'AuthError', status })
  },

  /** Handlers bound to channel `name` (0 once it was left). */
  bound(name: string): number {
    let n = 0
    for (const list of this.handlers.get(name)?.values() ?? []) n += list.length
    return n
  },
}

/** The `@/core/realtime` module backed by `rt`. */
export function fakeRealtimeModule() {
  return {
    privateChannel: (name: string): FakeChannel => {
      if (rt.failSubscribe) throw new Error('socket down')
      rt.subscribed.push(name)
      rt.log.push(`subscribe ${name}`)
      if (!rt.handlers.has(name)) rt.handlers.set(name, new Map())
      return { name }
    },
    listen: (channel: FakeChannel, event: string, handler: Handler): FakeChannel => {
      const byEvent = rt.handlers.get(channel.name)!
      byEvent.set(event, [...(byEvent.get(event) ?? []), handler])
      return channel
    },
    onSubscriptionError: (channel: FakeChannel, handler: Handler): FakeChannel => {
      rt.errorHandlers.set(channel.name, [...(rt.errorHandlers.get(channel.name) ?? []), handler])
      return channel
    },
    leave: (name: string): void => {
      rt.left.push(name)
      rt.log.push(`leave ${name}`)
      rt.handlers.delete(name)
      rt.errorHandlers.delete(name)
    },
    disconnectRealtime: (): void => {
      rt.log.push('disconnect')
    },
  }
}
