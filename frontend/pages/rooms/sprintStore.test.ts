import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import type { Room, RoomMember, WordsReport } from '@/api/rooms'

// A fake realtime connection (channels by name, handlers by event, the names left) and the host's window calls.
vi.mock('@/core/realtime', async () => (await import('@/test/roomFixtures')).fakeRealtimeModule())
const hostCalls = vi.hoisted(() => ({ calls: [] as string[] }))
vi.mock('@/core/host', () => ({
  isInsideHost: () => false,
  host: {
    spawnOverlay: async (roomId: number) => void hostCalls.calls.push(`spawn_overlay ${roomId}`),
    closeOverlay: async () => void hostCalls.calls.push('close_overlay'),
  },
}))

// The room calls the store makes, answered by the test.
const svc = vi.hoisted(() => ({
  getRoom: (async () => {
    throw new Error('not set')
  }) as (id: number) => Promise<{ room: Room; members: RoomMember[] }>,
  reports: [] as { roomId: number; words: number; sample?: string }[],
  reportAnswer: (async () => ({ words_current: 0, words_delta: 0, cheat_score: 0, cheat_status: 'clean' })) as (
    words: number,
  ) => Promise<WordsReport>,
}))
vi.mock('@/api/rooms', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@/api/rooms')>()),
  getRoom: (id: number) => svc.getRoom(id),
  reportRoomWords: (roomId: number, words: number, sample?: string) => {
    svc.reports.push({ roomId, words, sample })
    return svc.reportAnswer(words)
  },
}))

import { makeMember, makeRoom, rt } from '@/test/roomFixtures'
import { toast } from '@/core/feedback'
import { useAuthStore } from '@/core/session'
import { countNonWhitespace, isWhitespaceCode, measureText, tailWithoutWhitespace, useSprintStore, type TextBaseline } from './sprintStore'

const ME = 7

function room(status: Room['status'], id = 5): Room {
  return makeRoom({
    id,
    theme: undefined,
    status,
    room_code: '一帆风顺',
    host_id: ME,
    target_words: 1000,
    started_at: status === 'active' ? '2030-01-01T00:00:00Z' : null,
  })
}

const member = makeMember

function emit(event: string, payload: unknown, roomId = 5): void {
  rt.emit(`room.${roomId}`, event, payload)
}

function serveRoom(status: Room['status'], members: RoomMember[] = [member(ME), member(8)]): void {
  svc.getRoom = async (id) => ({ room: room(status, id), members: structuredClone(members) })
}

async function activeStore(status: Room['status'] = 'active') {
  serveRoom(status)
  const store = useSprintStore()
  await store.activate(5, ME)
  return store
}

const han = (n: number) => '字'.repeat(n)

beforeEach(() => {
  vi.useFakeTimers()
  vi.setSystemTime(new Date(2030, 0, 1, 9, 41, 0))
  setActivePinia(createPinia())
  rt.reset()
  hostCalls.calls.length = 0
  svc.reports = []
  svc.reportAnswer = async (words) => ({ words_current: words, words_delta: words, cheat_score: 0, cheat_status: 'clean' })
})

afterEach(() => {
  useSprintStore().deactivate()
  vi.useRealTimers()
})

describe('whitespace rule', () => {
  it('treats exactly the \\s class as whitespace across the basic plane', () => {
    const mismatches: number[] = []
    for (let c = 0; c <= 0xffff; c++) {
      if (isWhitespaceCode(c) !== /\s/.test(String.fromCharCode(c))) mismatches.push(c)
    }
    expect(mismatches).toEqual([])
  })

  it('keeps an exact count through random edits of a long text', () => {
    let seed = 12345
    const rand = (n: number) => {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff
      return seed % n
    }
    const alphabet = ['字', 'a', ' ', '\n', '\u3000', '\t', '😀', '，', '\ufeff', 'x']
    const piece = (n: number) => Array.from({ length: n }, () => alphabet[rand(alphabet.length)]).join('')
    let text = piece(5000)
    let baseline: TextBaseline = { text, length: measureText(text) }
    for (let step = 0; step < 400; step++) {
      const at = rand(text.length + 1)
      const removed = rand(4) === 0 ? rand(40) : 0
      const next = text.slice(0, at) + piece(rand(6)) + text.slice(Math.min(text.length, at + removed))
      const length = measureText(next, baseline)
      expect(length).toBe(next.replace(/\s/g, '').length)
      baseline = { text: next, length }
      text = next
    }
  })

  it('counts an identical text and a repeated run without a visible change correctly', () => {
    const a = 'ab  ab  ab'
    const base = { text: a, length: countNonWhitespace(a) }
    expect(measureText('ab  ab  ab', base)).toBe(6)
    expect(measureText('ab  ab ab  ab', base)).toBe(8)
    expect(measureText('ab  ab', base)).toBe(4)
  })

  it('samples the last 300 non-whitespace units without starting inside a surrogate pair', () => {
    const text = '开头' + ' 字\n'.repeat(400)
    expect(tailWithoutWhitespace(text)).toBe(han(300))
    const sample = tailWithoutWhitespace('😀'.repeat(200) + 'x')
    expect(sample.length).toBe(299)
    expect(sample.charCodeAt(0)).toBe(0xd83d)
  })
})

type Step = ['text', string, string] | ['start'] | ['expect', number]

describe('bumpFromText', () => {
  const chapter = han(5000)
  it.each<[string, Room['status'], Step[]]>([
    [
      'opening a 5,000-character chapter adds nothing; typing 10 then adds 10',
      'active',
      [['text', 'editor:1', chapter], ['expect', 0], ['text', 'editor:1', chapter + han(10)], ['expect', 10]],
    ],
    [
      'deleting 30 right after writing 20 stops at 0; 5 more give 5',
      'active',
      [
        ['text', 'editor:1', chapter],
        ['text', 'editor:1', chapter + han(20)],
        ['expect', 20],
        ['text', 'editor:1', chapter.slice(0, 4990)],
        ['expect', 0],
        ['text', 'editor:1', chapter.slice(0, 4990) + han(5)],
        ['expect', 5],
      ],
    ],
    [
      'spaces, tabs, line breaks, ideographic spaces and BOMs never count',
      'active',
      [['text', 'editor:1', 'abc'], ['text', 'editor:1', 'a b\tc\n\r\n\u3000\ufeff\u00a0\u2028'], ['expect', 0]],
    ],
    ['an emoji outside the basic plane counts 2', 'active', [['text', 'editor:1', ''], ['text', 'editor:1', '🚀'], ['expect', 2]]],
    [
      'text typed before the start never counts; every character typed after it does, the first one too',
      'countdown',
      [
        ['text', 'editor:1', '草稿'],
        ['text', 'editor:1', '草稿' + han(50)],
        ['expect', 0],
        ['start'],
        ['text', 'editor:1', '草稿' + han(51)],
        ['expect', 1],
        ['text', 'editor:1', '草稿' + han(55)],
        ['expect', 5],
      ],
    ],
    [
      'a chapter first opened after the start counts from its opening',
      'countdown',
      [['start'], ['text', 'editor:2', han(300)], ['expect', 0], ['text', 'editor:2', han(310)], ['expect', 10]],
    ],
    [
      'switching between two chapters counts only the edits made in each',
      'active',
      [
        ['text', 'editor:1', han(100)],
        ['text', 'editor:1', han(105)],
        ['text', 'editor:2', han(3000)],
        ['expect', 5],
        ['text', 'editor:2', han(3003)],
        ['text', 'editor:1', han(105)],
        ['expect', 8],
        ['text', 'editor:1', han(107)],
        ['expect', 10],
      ],
    ],
    [
      'an edit in the middle of a chapter counts its own characters only',
      'active',
      [
        ['text', 'editor:1', 'AAAA\n\nBBBB'],
        ['text', 'editor:1', 'AAAA\n新的一段 \nBBBB'],
        ['expect', 4],
        ['text', 'editor:1', 'AAAA\n新的 \nBBBB'],
        ['expect', 2],
      ],
    ],
  ])('%s', async (_name, status, steps) => {
    const store = await activeStore(status)
    for (const step of steps) {
      if (step[0] === 'text') store.bumpFromText(step[1], step[2])
      else if (step[0] === 'start') emit('room.started', { started_at: '2030-01-01T01:00:00Z' })
      else expect(store.wordsCurrent).toBe(step[1])
    }
  })

  it('does not count while the store follows no room', () => {
    const store = useSprintStore()
    store.bumpFromText('editor:1', 'abc')
    store.bumpFromText('editor:1', 'abcdef')
    expect(store.wordsCurrent).toBe(0)
    expect(store.isActiveSprint).toBe(false)
  })
})

describe('reporting', () => {
  it('reports every 5 seconds only while the room is active, also when nothing changed', async () => {
    const store = await activeStore('waiting')
    await vi.advanceTimersByTimeAsync(15000)
    expect(svc.reports).toEqual([])

    emit('room.started', { started_at: '2030-01-01T01:00:00Z' })
    store.bumpFromText('editor:1', '旧文')
    store.bumpFromText('editor:1', '旧文 新 写')
    await vi.advanceTimersByTimeAsync(10000)
    expect(svc.reports).toEqual([
      { roomId: 5, words: 2, sample: '旧文新写' },
      { roomId: 5, words: 2, sample: '旧文新写' },
    ])

    emit('room.ended', {})
    expect(store.room?.status).toBe('ended')
    await vi.advanceTimersByTimeAsync(10000)
    expect(svc.reports).toHaveLength(2)
  })

  it('leaves the sample out until the text has grown', async () => {
    const store = await activeStore()
    store.bumpFromText('editor:1', 'abc')
    await vi.advanceTimersByTimeAsync(5000)
    expect(svc.reports[0]).toEqual({ roomId: 5, words: 0, sample: undefined })
    store.bumpFromText('editor:1', 'ab')
    await vi.advanceTimersByTimeAsync(5000)
    expect(svc.reports[1].sample).toBeUndefined()
  })

  it('copies the answer into the own member and the cheat state but never into the counter', async () => {
    const store = await activeStore()
    svc.reportAnswer = async () => ({ words_current: 400, words_delta: 390, cheat_score: 0.8, cheat_status: 'suspect' })
    store.bumpFromText('editor:1', 'a')
    store.bumpFromText('editor:1', 'abc')
    await vi.advanceTimersByTimeAsync(5000)
    expect(store.wordsCurrent).toBe(2)
    expect(store.members.find((m) => m.user_id === ME)).toMatchObject({
      words_current: 400,
      words_delta: 390,
      cheat_score: 0.8,
      cheat_status: 'suspect',
    })
    expect(store.members.find((m) => m.user_id === 8)?.words_delta).toBe(0)
    expect([store.myCheatScore, store.myCheatStatus]).toEqual([0.8, 'suspect'])
    expect(store.lastSyncStatus).toBe('已同步 · 09:41')
  })

  it.each([
    ['with a service message', { response: { status: 500, data: { message: '房间已结束' } } }, '同步失败 · 房间已结束'],
    ['without one', new Error('Network Error'), '同步失败 …'],
  ])('a failed report %s keeps the counter and the next tick sends the newer value', async (_n, failure, text) => {
    const store = await activeStore()
    const ok = svc.reportAnswer
    svc.reportAnswer = async () => Promise.reject(failure)
    store.bumpFromText('editor:1', '')
    store.bumpFromText('editor:1', '一二三')
    await vi.advanceTimersByTimeAsync(5000)
    expect(store.lastSyncStatus).toBe(text)
    expect(store.wordsCurrent).toBe(3)
    svc.reportAnswer = ok
    store.bumpFromText('editor:1', '一二三四')
    await vi.advanceTimersByTimeAsync(5000)
    expect(svc.reports.map((r) => r.words)).toEqual([3, 4])
    expect(store.lastSyncStatus).toBe('已同步 · 09:41')
  })

  it('drops an answer that arrives after the store stopped following the room', async () => {
    const store = await activeStore()
    let answer!: (r: WordsReport) => void
    svc.reportAnswer = () => new Promise((resolve) => (answer = resolve))
    await vi.advanceTimersByTimeAsync(5000)
    store.deactivate()
    answer({ words_current: 9, words_delta: 9, cheat_score: 3, cheat_status: 'confirmed' })
    await vi.advanceTimersByTimeAsync(0)
    expect([store.myCheatStatus, store.lastSyncStatus]).toEqual(['clean', ''])
  })
})

describe('room channel', () => {
  it.each<[string, string, unknown, (members: RoomMember[]) => unknown, unknown]>([
    ['member.joined appends a new writer', 'member.joined', { member: member(9, { name: '新人' }) }, (m) => m.map((x) => x.user_id), [ME, 8, 9]],
    [
      'member.joined merges into the same user',
      'member.joined',
      { member: { ...member(8), is_ready: true, name: '改名' } },
      (m) => m.map((x) => [x.user_id, x.name, x.is_ready]),
      [
        [ME, `作者${ME}`, false],
        [8, '改名', true],
      ],
    ],
    ['member.left removes the writer', 'member.left', { user_id: 8 }, (m) => m.map((x) => x.user_id), [ME]],
    ['member.ready_changed sets the mark', 'member.ready_changed', { user_id: 8, is_ready: true }, (m) => m[1].is_ready, true],
    [
      'words.updated sets both counts',
      'words.updated',
      { user_id: 8, words_current: 120, words_delta: 100 },
      (m) => [m[1].words_current, m[1].words_delta],
      [120, 100],
    ],
    [
      'cheat.flagged sets score and status',
      'cheat.flagged',
      { user_id: 8, cheat_score: 0.9, status: 'confirmed' },
      (m) => [m[1].cheat_score, m[1].cheat_status],
      [0.9, 'confirmed'],
    ],
    [
      'events for someone not in the room are ignored',
      'words.updated',
      { user_id: 99, words_current: 1, words_delta: 1 },
      (m) => m.map((x) => [x.user_id, x.words_delta]),
      [
        [ME, 0],
        [8, 0],
      ],
    ],
  ])('%s', async (_name, event, payload, pick, expected) => {
    const store = await activeStore('waiting')
    emit(event, payload)
    expect(pick(store.members)).toEqual(expected)
  })

  it('a cheat flag for the writer also sets the own cheat state', async () => {
    const store = await activeStore()
    emit('cheat.flagged', { user_id: ME, cheat_score: 0.7, status: 'suspect' })
    expect([store.myCheatScore, store.myCheatStatus]).toEqual([0.7, 'suspect'])
  })

  it('keeps the 30 newest cheers, newest first', async () => {
    const store = await activeStore()
    for (let i = 1; i <= 31; i++) emit('cheer.sent', { from_name: `作者${i}`, to_user_id: null, message: `加油${i}` })
    expect(store.cheers).toHaveLength(30)
    expect(store.cheers[0].message).toBe('加油31')
    expect(store.cheers[29].message).toBe('加油2')
  })

  it('room.started resets the counters and the cheat state; the texts seen before the start stay the baselines', async () => {
    serveRoom('countdown', [member(ME, { words_start: 50, words_current: 80, cheat_score: 0.5, cheat_status: 'suspect' })])
    const store = useSprintStore()
    await store.activate(5, ME)
    expect([store.wordsStart, store.wordsCurrent, store.myCheatStatus]).toEqual([50, 80, 'suspect'])
    store.bumpFromText('editor:1', 'abc')
    emit('room.started', { started_at: '2030-01-01T01:00:00Z' })
    expect(store.room).toMatchObject({ status: 'active', started_at: '2030-01-01T01:00:00Z' })
    expect([store.wordsStart, store.wordsCurrent, store.myCheatScore, store.myCheatStatus]).toEqual([0, 0, 0, 'clean'])
    store.bumpFromText('editor:1', 'abcdef')
    expect(store.wordsCurrent).toBe(3)
  })
})

describe('activation', () => {
  it('subscribes once and keeps counters and baselines when the same room is activated again', async () => {
    const store = await activeStore()
    store.bumpFromText('editor:1', 'abc')
    store.bumpFromText('editor:1', 'abcdefg')
    svc.getRoom = async (id) => ({ room: { ...room('active', id), name: '改过的名字' }, members: [member(ME, { words_current: 999 })] })
    await store.activate(5, ME)
    expect(store.room?.name).toBe('改过的名字')
    expect(store.members).toHaveLength(1)
    expect(store.wordsCurrent).toBe(4)
    store.bumpFromText('editor:1', 'abcdefgh')
    expect(store.wordsCurrent).toBe(5)
    expect(rt.subscribed).toEqual(['room.5'])
  })

  it('keeps the previous room when the refresh of the same room fails', async () => {
    const store = await activeStore()
    svc.getRoom = async () => Promise.reject(new Error('offline'))
    await store.activate(5, ME)
    expect(store.room?.id).toBe(5)
  })

  it('activating another room leaves the first one and starts from scratch', async () => {
    serveRoom('active', [member(ME, { words_current: 30, words_start: 10 })])
    const store = useSprintStore()
    await store.activate(5, ME)
    emit('cheer.sent', { from_name: 'a', message: '加油！' })
    expect(store.wordsCurrent).toBe(30)
    serveRoom('waiting', [member(ME)])
    await store.activate(6, ME)
    expect(rt.left).toEqual(['room.5'])
    expect(rt.subscribed).toEqual(['room.5', 'room.6'])
    expect([store.room?.id, store.wordsCurrent, store.wordsStart, store.cheers.length]).toEqual([6, 0, 0, 0])
  })

  it('logs a failed subscription and goes on counting and reporting', async () => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {})
    rt.failSubscribe = true
    const store = await activeStore()
    expect(spy).toHaveBeenCalledWith('[Room] realtime setup failed', expect.any(Error))
    store.bumpFromText('editor:1', 'a')
    store.bumpFromText('editor:1', 'ab')
    await vi.advanceTimersByTimeAsync(5000)
    expect(svc.reports.map((r) => r.words)).toEqual([1])
  })

  it('a failed first fetch leaves the store without a room and silent', async () => {
    svc.getRoom = async () => Promise.reject(new Error('offline'))
    const store = useSprintStore()
    await store.activate(5, ME)
    expect(store.room).toBeNull()
    await vi.advanceTimersByTimeAsync(10000)
    expect(svc.reports).toEqual([])
  })

  it('deactivate stops the timer, leaves the channel and resets everything', async () => {
    const store = await activeStore()
    store.bumpFromText('editor:1', 'a')
    store.bumpFromText('editor:1', 'abc')
    emit('cheer.sent', { from_name: 'a', message: '稳住' })
    await vi.advanceTimersByTimeAsync(5000)
    store.deactivate()
    expect(rt.left).toEqual(['room.5'])
    expect({
      room: store.room,
      members: store.members,
      cheers: store.cheers,
      words: [store.wordsStart, store.wordsCurrent, store.myCheatScore],
      status: store.myCheatStatus,
      sync: store.lastSyncStatus,
    }).toEqual({ room: null, members: [], cheers: [], words: [0, 0, 0], status: 'clean', sync: '' })
    await vi.advanceTimersByTimeAsync(20000)
    expect(svc.reports).toHaveLength(1)
  })
})

describe('the store owns the room', () => {
  it('room.ended stops the reports, lets go of the channel and hides the mini-window; the ended room stays shown', async () => {
    const store = await activeStore()
    store.bumpFromText('editor:1', 'a')
    store.bumpFromText('editor:1', 'abc')
    await vi.advanceTimersByTimeAsync(5000)
    expect(svc.reports).toHaveLength(1)
    emit('room.ended', {})
    await vi.advanceTimersByTimeAsync(0)
    expect([store.isActiveSprint, store.room?.status]).toEqual([false, 'ended'])
    expect(rt.left).toEqual(['room.5'])
    expect(hostCalls.calls).toEqual(['spawn_overlay 5', 'close_overlay'])
    await vi.advanceTimersByTimeAsync(20000)
    expect(svc.reports).toHaveLength(1)
    // Ending twice (the host's own end, then the event) hides the window once.
    store.finish()
    await vi.advanceTimersByTimeAsync(0)
    expect(hostCalls.calls).toEqual(['spawn_overlay 5', 'close_overlay'])
  })

  it('room.started opens the mini-window and says so; a refused window is a warning', async () => {
    const success = vi.spyOn(toast, 'success').mockImplementation(() => undefined as never)
    const warning = vi.spyOn(toast, 'warning').mockImplementation(() => undefined as never)
    await activeStore('waiting')
    expect(hostCalls.calls).toEqual([])
    emit('room.started', { started_at: '2030-01-01T01:00:00Z' })
    await vi.advanceTimersByTimeAsync(0)
    expect(hostCalls.calls).toEqual(['spawn_overlay 5'])
    expect(success).toHaveBeenCalledWith('已发车 · 悬浮小窗在屏幕左上角')
    expect(warning).not.toHaveBeenCalled()
  })

  it('a refused channel authorisation is logged and shown as a warning, and the store goes on reporting', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    const warning = vi.spyOn(toast, 'warning').mockImplementation(() => undefined as never)
    const store = await activeStore()
    expect(store.realtimeWarning).toBe('')
    rt.refuse('room.5')
    expect(log).toHaveBeenCalledWith('[Room] realtime setup failed', { type: 'AuthError', status: 403 })
    expect(warning).toHaveBeenCalledWith('实时连接失败，字数将延迟同步')
    expect(store.realtimeWarning).toBe('实时连接失败，字数将延迟同步')
    store.bumpFromText('editor:1', 'a')
    store.bumpFromText('editor:1', 'ab')
    await vi.advanceTimersByTimeAsync(5000)
    expect(svc.reports.map((r) => r.words)).toEqual([1])
    store.deactivate()
    expect(store.realtimeWarning).toBe('')
  })

  it('page listeners hear every event after the store applied it, and stop hearing when removed', async () => {
    const store = await activeStore('waiting')
    const heard: string[] = []
    const off = store.onRoomEvent((event, _payload, before) => heard.push(`${event} ${before.length}→${store.members.length}`))
    emit('member.joined', { member: member(9) })
    off()
    emit('member.left', { user_id: 9 })
    expect(heard).toEqual(['member.joined 2→3'])
    expect(store.members.map((m) => m.user_id)).toEqual([ME, 8])
  })

  it('a sign-out stops following the room: no more reports, channel left, mini-window closed', async () => {
    useAuthStore().token = 'writer-token'
    const store = await activeStore()
    store.bumpFromText('editor:1', 'a')
    store.bumpFromText('editor:1', 'ab')
    await vi.advanceTimersByTimeAsync(5000)
    expect(svc.reports).toHaveLength(1)
    useAuthStore().token = null
    await vi.advanceTimersByTimeAsync(0)
    expect([store.room, store.isActiveSprint]).toEqual([null, false])
    expect(rt.left).toEqual(['room.5'])
    expect(hostCalls.calls).toEqual(['spawn_overlay 5', 'close_overlay'])
    await vi.advanceTimersByTimeAsync(20000)
    expect(svc.reports).toHaveLength(1)
  })
})
