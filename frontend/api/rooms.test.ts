import { beforeEach, describe, expect, it } from 'vitest'
import { http, HttpResponse } from 'msw'
import { useMockService } from '@/test/msw'
import {
  applyMemberEvent,
  createRoom,
  findRoomByCode,
  getRoom,
  listRooms,
  reportRoomWords,
  roomStatusLabel,
  scheduleRoom,
  sendCheer,
  standardMemberOrder,
  type RoomMember,
} from './rooms'

const BASE = 'http://svc.test'
const seen: { method: string; path: string; body: unknown }[] = []
useMockService(
  http.all(`${BASE}/*`, async ({ request }) => {
    const url = new URL(request.url)
    const text = await request.text()
    seen.push({ method: request.method, path: url.pathname, body: text ? JSON.parse(text) : undefined })
    if (url.pathname === '/api/mobile/rooms' && request.method === 'GET') return HttpResponse.json({ data: {} })
    if (url.pathname === '/api/mobile/rooms/5') return HttpResponse.json({ data: { room: { id: 5 } } })
    if (url.pathname.startsWith('/api/mobile/rooms/by-code/')) return HttpResponse.json({ data: { room: null } })
    return HttpResponse.json({ data: { room: { id: 1 }, scheduled_start_at: null } })
  }),
)

beforeEach(() => {
  seen.length = 0
  localStorage.setItem('inkden_api_base', BASE)
})

describe('room calls', () => {
  it.each([
    [
      'create leaves out optional fields without a value but keeps an empty name',
      () => createRoom({ name: '', mode: 'solo', target_minutes: 60, target_words: 0, theme: undefined, mood_text: undefined }),
      { method: 'POST', path: '/api/mobile/rooms', body: { name: '', mode: 'solo', target_minutes: 60, target_words: 0 } },
    ],
    [
      'a report without a sample sends only the count',
      () => reportRoomWords(3, 12, ''),
      { method: 'POST', path: '/api/mobile/rooms/3/words', body: { words_current: 12 } },
    ],
    [
      'a report with a sample sends both',
      () => reportRoomWords(3, 12, '字字'),
      { method: 'POST', path: '/api/mobile/rooms/3/words', body: { words_current: 12, text_sample: '字字' } },
    ],
    [
      'a cheer to the whole room has no recipient',
      () => sendCheer(3, '加油！'),
      { method: 'POST', path: '/api/mobile/rooms/3/cheer', body: { message: '加油！' } },
    ],
    [
      'a cheer to one member names the recipient',
      () => sendCheer(3, '看好你！', 9),
      { method: 'POST', path: '/api/mobile/rooms/3/cheer', body: { message: '看好你！', to_user_id: 9 } },
    ],
    [
      'cancelling a schedule sends an explicit null',
      () => scheduleRoom(3, null),
      { method: 'POST', path: '/api/mobile/rooms/3/schedule', body: { at: null } },
    ],
    [
      'a code is percent-encoded as one path segment',
      () => findRoomByCode('一帆/风顺'),
      {
        method: 'GET',
        path: '/api/mobile/rooms/by-code/' + encodeURIComponent('一帆/风顺'),
        body: undefined,
      },
    ],
  ])('%s', async (_name, call, expected) => {
    await call()
    expect(seen).toEqual([expected])
  })

  it('reads missing lists as empty and a missing room as none', async () => {
    expect(await listRooms()).toEqual([])
    expect(await getRoom(5)).toEqual({ room: { id: 5 }, members: [] })
    expect(await findRoomByCode('马到成功')).toBeNull()
  })
})

describe('member-list effects', () => {
  const member = (user_id: number): RoomMember => ({
    id: user_id * 10,
    user_id,
    name: `作者${user_id}`,
    is_ready: false,
    words_start: 0,
    words_current: 0,
    words_delta: 0,
    cheat_score: 0,
    cheat_status: 'clean',
    last_heartbeat_at: null,
  })

  it('leaves the given list and its members untouched', () => {
    const list = [member(1), member(2)]
    const snapshot = structuredClone(list)
    const next = applyMemberEvent(list, 'words.updated', { user_id: 2, words_current: 9, words_delta: 7 })
    expect(list).toEqual(snapshot)
    expect(next[1]).toMatchObject({ words_current: 9, words_delta: 7 })
    expect(next[0]).toBe(list[0])
  })

  it.each([
    ['an event for an unknown user', 'member.left', { user_id: 3 }],
    ['an event without a member-list effect', 'room.started', { started_at: '2030-01-01T00:00:00Z' }],
  ] as const)('returns the same list for %s', (_name, event, payload) => {
    const list = [member(1)]
    expect(applyMemberEvent(list, event, payload as never)).toBe(list)
  })
})

describe('standard member order', () => {
  const m = (user_id: number, words_delta: number, cheat_status?: RoomMember['cheat_status']) => ({
    user_id,
    words_delta,
    cheat_status,
  })
  it.each([
    ['by words descending', [m(1, 5), m(2, 50), m(3, 20)], [2, 3, 1]],
    ['ties keep the list order', [m(1, 10), m(2, 30), m(3, 10), m(4, 10)], [2, 1, 3, 4]],
    ['confirmed cheaters last, whatever their count', [m(1, 900, 'confirmed'), m(2, 10, 'suspect'), m(3, 0)], [2, 3, 1]],
    ['confirmed ones ordered among themselves', [m(1, 1, 'confirmed'), m(2, 0), m(3, 9, 'confirmed')], [2, 3, 1]],
  ])('%s', (_name, members, expected) => {
    const before = members.map((x) => x.user_id)
    expect(standardMemberOrder(members).map((x) => x.user_id)).toEqual(expected)
    expect(members.map((x) => x.user_id)).toEqual(before)
  })
})

it.each([
  ['waiting', '招人中'],
  ['ready_check', '准备中'],
  ['countdown', '倒计时'],
  ['active', '拼字中'],
  ['ended', '已结束'],
  ['paused', 'paused'],
])('status %s reads %s', (status, label) => {
  expect(roomStatusLabel(status)).toBe(label)
})
