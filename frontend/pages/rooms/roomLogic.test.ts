import { describe, expect, it } from 'vitest'
import type { RoomMember } from '@/api/rooms'
import { extractInviteCode } from '@/core/invitations'
import {
  backspaceTarget,
  buildCreateRequest,
  buildInviteText,
  cellsComplete,
  computedRelayWriter,
  emptyCreateForm,
  emptySlots,
  filterRooms,
  formatMMSS,
  lanePercent,
  laneScale,
  makeEmojiRain,
  nextRelayWriter,
  ownIdleText,
  ratePerMinute,
  relayTurnRemaining,
  remainingSeconds,
  scheduleCountdownText,
  scheduleWhenLabel,
  typeIntoCell,
  isIdleMember,
} from './roomLogic'

const T0 = Date.parse('2030-03-01T10:00:00Z')
const iso = (ms: number) => new Date(ms).toISOString()

function member(id: number, userId: number, over: Partial<RoomMember> = {}): RoomMember {
  return {
    id,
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

describe('theme filter', () => {
  const rooms = [
    { id: 1, theme: '玄幻' },
    { id: 2, theme: '' },
    { id: 3, theme: null },
    { id: 4, theme: '其它' },
    { id: 5 },
    { id: 6, theme: '言情' },
  ]
  it.each([
    ['全部', [1, 2, 3, 4, 5, 6]],
    ['其它', [2, 3, 4, 5]],
    ['玄幻', [1]],
    ['悬疑', []],
  ])('%s shows rooms %j', (theme, ids) => {
    expect(filterRooms(rooms, theme).map((r) => r.id)).toEqual(ids)
  })
})

describe('create request', () => {
  it('sends the defaults of a solo room without theme, mood or turn length', () => {
    expect(buildCreateRequest(emptyCreateForm())).toEqual({ name: '', mode: 'solo', target_minutes: 60, target_words: 1000 })
  })

  it('trims the texts, leaves out a blank mood and sends the turn length only for relay', () => {
    const form = { ...emptyCreateForm(), name: '  夜行  ', moodText: '   ', relaySegmentMinutes: 8 }
    const solo = buildCreateRequest(form)
    expect(solo).toEqual({ name: '夜行', mode: 'solo', target_minutes: 60, target_words: 1000 })
    expect('relay_segment_minutes' in solo).toBe(false)
    expect('mood_text' in solo).toBe(false)

    const relay = buildCreateRequest({ ...form, mode: 'relay', theme: '武侠', moodText: ' 冲高潮 ', targetWords: 0, targetMinutes: 90 })
    expect(relay).toEqual({
      name: '夜行',
      theme: '武侠',
      mode: 'relay',
      target_minutes: 90,
      target_words: 0,
      mood_text: '冲高潮',
      relay_segment_minutes: 8,
    })
  })
})

describe('join cells', () => {
  const empty = ['', '', '', '']
  it.each([
    ['a single character moves on', 0, '一', ['一', '', '', ''], 1],
    ['only the last character entered is kept', 1, '马当', ['', '当', '', ''], 2],
    ['an emoji outside the basic plane is one character', 2, 'x🚀', ['', '', '🚀', ''], 3],
    ['the fourth cell keeps the focus', 3, '先', ['', '', '', '先'], null],
    ['clearing a cell keeps the focus', 0, '', ['', '', '', ''], null],
  ])('%s', (_label, index, value, cells, focus) => {
    expect(typeIntoCell(empty, index, value)).toEqual({ cells, focus })
  })

  it('backspace in an empty cell goes back, never before the first', () => {
    expect(backspaceTarget(['一', '', '', ''], 1)).toBe(0)
    expect(backspaceTarget(['一', '马', '', ''], 1)).toBeNull()
    expect(backspaceTarget(['', '', '', ''], 0)).toBeNull()
  })

  it.each([
    [['一', '马', '当', '先'], true],
    [['a', 'b', 'c', 'd'], true],
    [['一', '马', '当', ''], false],
    [['一', '马', '当先', '先'], false],
  ])('%j complete: %s', (cells, complete) => {
    expect(cellsComplete(cells)).toBe(complete)
  })
})

describe('clock figures', () => {
  it('counts the remaining time down from the planned minutes (60 when absent)', () => {
    expect(remainingSeconds({ target_minutes: 30, started_at: iso(T0) }, T0 + 61_500)).toBe(30 * 60 - 61)
    expect(remainingSeconds({ target_minutes: undefined, started_at: null }, T0)).toBe(3600)
    expect(remainingSeconds({ target_minutes: 1, started_at: iso(T0) }, T0 + 5 * 60_000)).toBe(0)
    expect(formatMMSS(3599)).toBe('59:59')
    expect(formatMMSS(7200)).toBe('120:00')
  })

  it('rates are 0 under 6 seconds, then characters per minute', () => {
    expect(ratePerMinute(100, 5)).toBe(0)
    expect(ratePerMinute(100, 6)).toBe(1000)
    expect(ratePerMinute(90, 120)).toBe(45)
  })

  it('lanes scale to the target, else to the best count; negatives are empty', () => {
    const members = [member(1, 1, { words_delta: 0 }), member(2, 2, { words_delta: -4 })]
    const scale = laneScale(0, members)
    expect(scale).toBe(1)
    expect(members.map((m) => lanePercent(m.words_delta, scale))).toEqual([0, 0])
    expect(laneScale(0, [member(1, 1, { words_delta: 200 }), member(2, 2, { words_delta: 50 })])).toBe(200)
    expect(lanePercent(50, 200)).toBe(25)
    expect(lanePercent(1500, laneScale(1000, []))).toBe(100)
  })

  it('marks members idle after 90 s without a heartbeat, and the own strip after 30 s', () => {
    const at = (ageMs: number) => ({ last_heartbeat_at: iso(T0 - ageMs) })
    expect(isIdleMember(at(90_000), T0)).toBe(false)
    expect(isIdleMember(at(90_001), T0)).toBe(true)
    expect(isIdleMember({ last_heartbeat_at: null }, T0)).toBe(false)
    expect(ownIdleText(at(29_999), T0)).toBeNull()
    expect(ownIdleText(at(45_000), T0)).toBe('45s')
    expect(ownIdleText(at(150_000), T0)).toBe('2分')
  })

  it.each([
    [2 * 3600 + 5 * 60, '2 小时 5 分后自动发车'],
    [90, '1 分 30 秒后自动发车'],
    [9, '9 秒后自动发车'],
    [-30, '即将自动发车…'],
  ])('a schedule %i s away reads %s', (seconds, text) => {
    expect(scheduleCountdownText(iso(T0 + seconds * 1000), T0)).toBe(text)
  })

  it('labels a schedule today by its time, another day by month and day', () => {
    const now = new Date(2030, 2, 1, 9, 0).getTime()
    expect(scheduleWhenLabel(new Date(2030, 2, 1, 21, 5).toISOString(), now)).toBe('今天 21:05')
    expect(scheduleWhenLabel(new Date(2030, 2, 2, 8, 0).toISOString(), now)).toBe('03-02 08:00')
  })

  it('offers as many empty slots as free places, at most 6', () => {
    expect(emptySlots(8, 3)).toBe(5)
    expect(emptySlots(10, 1)).toBe(6)
    expect(emptySlots(4, 5)).toBe(0)
  })
})

describe('relay turns', () => {
  const members = [member(7, 70), member(3, 30), member(5, 50)]
  const room = { mode: 'relay' as const, started_at: iso(T0), relay_segment_minutes: 5 }

  it('hands over in ascending membership id and wraps around', () => {
    const writerAt = (minutes: number) => computedRelayWriter(room, members, T0 + minutes * 60_000)?.id
    expect([0, 5, 10, 15].map(writerAt)).toEqual([3, 5, 7, 3])
    expect(nextRelayWriter(members, 70)?.id).toBe(3)
    expect(nextRelayWriter(members, 30)?.id).toBe(5)
  })

  it('at 11 minutes with 5-minute turns the third writer has 04:00 left', () => {
    const now = T0 + 11 * 60_000
    expect(computedRelayWriter(room, members, now)?.id).toBe(7)
    expect(formatMMSS(relayTurnRemaining(room, now))).toBe('04:00')
  })

  it('has no computed writer for solo rooms or before the start', () => {
    expect(computedRelayWriter({ ...room, mode: 'solo' }, members, T0)).toBeNull()
    expect(computedRelayWriter({ ...room, started_at: null }, members, T0)).toBeNull()
  })
})

describe('invite text', () => {
  it('is four lines whose code the shell recognises', () => {
    const text = buildInviteText('青禾', { name: '夜行', room_code: '一马当先' })
    expect(text.split('\n')).toEqual([
      '青禾 邀请你在「墨巢」一起冲一段码字！',
      '房间：夜行',
      '口令：一马当先',
      '复制这段话，打开墨巢会自动加入。',
    ])
    expect(extractInviteCode(text)).toBe('一马当先')
  })

  it('names "一位作家" when the own name is missing', () => {
    expect(buildInviteText('', { name: 'x', room_code: '一马当先' })).toMatch(/^一位作家 邀请你/)
  })
})

describe('emoji rain', () => {
  it('places each emoji within the width and the fall time range', () => {
    const values = [0, 0.999, 0.5]
    let i = 0
    const random = () => values[i++ % values.length]
    const rain = makeEmojiRain(3, 95, 0.9, 2.1, random)
    expect(rain).toHaveLength(3)
    for (const e of rain) {
      expect(e.left).toBeGreaterThanOrEqual(0)
      expect(e.left).toBeLessThanOrEqual(95)
      expect(e.duration).toBeGreaterThanOrEqual(0.9)
      expect(e.duration).toBeLessThanOrEqual(2.1)
    }
    expect(new Set(rain.map((e) => e.id)).size).toBe(3)
  })
})
