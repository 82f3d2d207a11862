// Sprint rooms: the room records, the room channel's event payloads and one thin function per room call.
import { api, unwrap, type ApiEnvelope } from '@/core/http'

/** Room status as the service sends it. */
export type RoomStatus = 'waiting' | 'ready_check' | 'countdown' | 'active' | 'ended'
/** `solo`: everybody writes at once; `relay`: members take turns. */
export type RoomMode = 'solo' | 'relay'
/** Cheat judgement of one member; absent counts as `clean`. */
export type CheatStatus = 'clean' | 'suspect' | 'confirmed'

/** One sprint room, as the service sends it. */
export interface Room {
  id: number
  name: string
  theme?: string | null
  mode: RoomMode
  status: RoomStatus
  room_code: string
  host_id: number
  max_members: number
  /** Room list only. */
  members_count?: number
  target_minutes?: number
  target_words?: number
  mood_text?: string | null
  relay_segment_minutes?: number
  started_at: string | null
  scheduled_start_at: string | null
  /** Present in the result's room. */
  duration_minutes?: number
}

/** One writer in a room. Members are matched by `user_id` everywhere; relay turns follow ascending `id`. */
export interface RoomMember {
  id: number
  user_id: number
  name: string
  avatar?: string | null
  is_ready: boolean
  words_start: number
  words_current: number
  /** Characters written in this sprint, computed by the service; every ranking, bar and rate uses it. */
  words_delta: number
  cheat_score: number
  cheat_status?: CheatStatus
  last_heartbeat_at: string | null
}

/** A cheer; `to_user_id` absent or null means the whole room. */
export interface Cheer {
  from_name: string
  to_user_id?: number | null
  message: string
}

export interface RelayState {
  current_user_id: number
  segment_index: number
  segment_ends_at?: string
}

export interface RoomRanking {
  user_id: number
  name: string
  avatar?: string | null
  is_host: boolean
  cheat_status?: CheatStatus
  words: number
  /** Characters per minute. */
  wpm: number
}

export interface RoomResult {
  room: {
    room_code: string
    name: string
    theme?: string | null
    duration_minutes: number
    mood_text?: string | null
  }
  /** In rank order. */
  rankings: RoomRanking[]
  total_words: number
}

/** What the creation dialog sends; optional fields without a value are left out of the body. */
export interface CreateRoomInput {
  name: string
  theme?: string
  mode: RoomMode
  target_minutes: number
  target_words: number
  mood_text?: string
  relay_segment_minutes?: number
}

export interface WordsReport {
  words_current: number
  words_delta: number
  cheat_score: number
  cheat_status: CheatStatus
}

/** Payloads of the events on the room channel `room.{id}` (names used literally). */
export interface RoomChannelEvents {
  'member.joined': { member: RoomMember }
  'member.left': { user_id: number }
  'member.ready_changed': { user_id: number; is_ready: boolean }
  'room.countdown_started': { countdown_seconds: number; starts_at: string }
  'room.started': { started_at: string }
  'room.ended': Record<string, unknown>
  'room.relay_switched': RelayState
  'words.updated': { user_id: number; words_current: number; words_delta: number }
  'cheat.flagged': { user_id: number; cheat_score: number; status: CheatStatus }
  'cheer.sent': Cheer
}

/** Every event of the room channel. */
export const ROOM_CHANNEL_EVENTS = [
  'member.joined',
  'member.left',
  'member.ready_changed',
  'room.countdown_started',
  'room.started',
  'room.ended',
  'room.relay_switched',
  'words.updated',
  'cheat.flagged',
  'cheer.sent',
] as const satisfies readonly (keyof RoomChannelEvents)[]

/**
 * The member list after a room channel event: `member.joined` merges into the member with the same `user_id` or
 * appends; `member.left` removes; `member.ready_changed`, `words.updated` and `cheat.flagged` update that member.
 * Events for a user not in the list, and events without a member-list effect, return the list unchanged.
 * Never mutates the given list or its members.
 */
export function applyMemberEvent<E extends keyof RoomChannelEvents>(
  members: readonly RoomMember[],
  event: E,
  payload: RoomChannelEvents[E],
): RoomMember[] {
  const list = members as RoomMember[]
  if (!payload) return list
  const update = (userId: number, patch: Partial<RoomMember>): RoomMember[] =>
    list.some((m) => m.user_id === userId) ? list.map((m) => (m.user_id === userId ? { ...m, ...patch } : m)) : list
  switch (event) {
    case 'member.joined': {
      const incoming = (payload as RoomChannelEvents['member.joined']).member
      if (!incoming) return list
      return list.some((m) => m.user_id === incoming.user_id)
        ? update(incoming.user_id, incoming)
        : [...list, incoming]
    }
    case 'member.left': {
      const userId = (payload as RoomChannelEvents['member.left']).user_id
      return list.some((m) => m.user_id === userId) ? list.filter((m) => m.user_id !== userId) : list
    }
    case 'member.ready_changed': {
      const e = payload as RoomChannelEvents['member.ready_changed']
      return update(e.user_id, { is_ready: Boolean(e.is_ready) })
    }
    case 'words.updated': {
      const e = payload as RoomChannelEvents['words.updated']
      return update(e.user_id, { words_current: e.words_current, words_delta: e.words_delta })
    }
    case 'cheat.flagged': {
      const e = payload as RoomChannelEvents['cheat.flagged']
      return update(e.user_id, { cheat_score: e.cheat_score, cheat_status: e.status })
    }
    default:
      return list
  }
}

export const ROOM_STATUS_LABELS: Record<RoomStatus, string> = {
  waiting: '招人中',
  ready_check: '准备中',
  countdown: '倒计时',
  active: '拼字中',
  ended: '已结束',
}

/** The label of a room status; an unknown value is shown unchanged. */
export function roomStatusLabel(status: string | null | undefined): string {
  return (ROOM_STATUS_LABELS as Record<string, string>)[status ?? ''] ?? String(status ?? '')
}

/** The name of a room's channel (the private prefix is added by the realtime client). */
export function roomChannelName(roomId: number): string {
  return `room.${roomId}`
}

/**
 * Standard member order (rankings, lanes, the mini-window board): members not `confirmed` as cheaters first,
 * then confirmed ones; within each group by `words_delta` descending; equal counts keep the list order.
 * Returns a new array.
 */
export function standardMemberOrder<T extends Pick<RoomMember, 'words_delta' | 'cheat_status'>>(members: readonly T[]): T[] {
  const out = (c: T) => (c.cheat_status === 'confirmed' ? 1 : 0)
  return members
    .map((member, index) => ({ member, index }))
    .sort(
      (a, b) =>
        out(a.member) - out(b.member) ||
        (Number(b.member.words_delta) || 0) - (Number(a.member.words_delta) || 0) ||
        a.index - b.index,
    )
    .map((entry) => entry.member)
}

/** Drops the fields that have no value, so they are left out of the JSON body. */
function withoutEmpty<T extends object>(body: T): Partial<T> {
  return Object.fromEntries(Object.entries(body).filter(([, value]) => value !== undefined && value !== null)) as Partial<T>
}

function payload<T>(body: ApiEnvelope<T> | undefined): T {
  return (unwrap(body) ?? {}) as T
}

/** Open rooms. */
export async function listRooms(): Promise<Room[]> {
  const res = await api.get<ApiEnvelope<{ items?: Room[] }>>('/api/mobile/rooms')
  return payload(res.data).items ?? []
}

export async function createRoom(input: CreateRoomInput): Promise<Room> {
  const res = await api.post<ApiEnvelope<{ room: Room }>>('/api/mobile/rooms', withoutEmpty(input))
  return payload(res.data).room
}

export async function getRoom(roomId: number): Promise<{ room: Room; members: RoomMember[] }> {
  const res = await api.get<ApiEnvelope<{ room: Room; members?: RoomMember[] }>>(`/api/mobile/rooms/${roomId}`)
  const data = payload(res.data)
  return { room: data.room, members: data.members ?? [] }
}

/** The room with this four-character code, or null when the service answers without one. */
export async function findRoomByCode(code: string): Promise<Room | null> {
  const res = await api.get<ApiEnvelope<{ room?: Room | null }>>(`/api/mobile/rooms/by-code/${encodeURIComponent(code)}`)
  return payload(res.data).room ?? null
}

export async function joinRoom(roomId: number): Promise<{ me: RoomMember; room: Room }> {
  const res = await api.post<ApiEnvelope<{ me: RoomMember; room: Room }>>(`/api/mobile/rooms/${roomId}/join`)
  return payload(res.data)
}

/** Sets the own ready mark; resolves to the mark the service kept. */
export async function setRoomReady(roomId: number, ready: boolean): Promise<boolean> {
  const res = await api.post<ApiEnvelope<{ is_ready: boolean }>>(`/api/mobile/rooms/${roomId}/ready`, { ready })
  return Boolean(payload(res.data).is_ready)
}

/** Asks the service to start the room (a short countdown first). */
export async function startRoom(roomId: number): Promise<void> {
  await api.post(`/api/mobile/rooms/${roomId}/start`)
}

/** Schedules the automatic start at an ISO-8601 UTC date-time, or cancels it with null. */
export async function scheduleRoom(roomId: number, at: string | null): Promise<string | null> {
  const res = await api.post<ApiEnvelope<{ scheduled_start_at: string | null }>>(`/api/mobile/rooms/${roomId}/schedule`, { at })
  return payload(res.data).scheduled_start_at ?? null
}

export async function leaveRoom(roomId: number): Promise<void> {
  await api.delete(`/api/mobile/rooms/${roomId}/leave`)
}

/** Reports the own cumulative sprint count; the sample is left out when empty. */
export async function reportRoomWords(roomId: number, wordsCurrent: number, textSample?: string): Promise<WordsReport> {
  const body: { words_current: number; text_sample?: string } = { words_current: wordsCurrent }
  if (textSample) body.text_sample = textSample
  const res = await api.post<ApiEnvelope<WordsReport>>(`/api/mobile/rooms/${roomId}/words`, body)
  return payload(res.data)
}

/** Cheers one member, or the whole room when `toUserId` is left out. */
export async function sendCheer(roomId: number, message: string, toUserId?: number | null): Promise<void> {
  await api.post(`/api/mobile/rooms/${roomId}/cheer`, withoutEmpty({ message, to_user_id: toUserId }))
}

/** Ends the room (host only). */
export async function endRoom(roomId: number): Promise<void> {
  await api.post(`/api/mobile/rooms/${roomId}/end`)
}

/** Asks the service to advance the relay turn when it is due; resolves to the current turn. */
export async function relayTick(roomId: number): Promise<RelayState> {
  const res = await api.post<ApiEnvelope<RelayState>>(`/api/mobile/rooms/${roomId}/relay/tick`)
  return payload(res.data)
}

export async function getRoomResult(roomId: number): Promise<RoomResult> {
  const res = await api.get<ApiEnvelope<RoomResult>>(`/api/mobile/rooms/${roomId}/result`)
  return payload(res.data)
}
