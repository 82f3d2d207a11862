import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { http, HttpResponse } from 'msw'
import { useMockService } from '@/test/msw'
import { dialog, toast } from '@/core/feedback'
import { makeMember, makeRoom as roomFixture, rt } from '@/test/roomFixtures'
import type { Room, RoomMember } from '@/api/rooms'

// A fake realtime connection: every handler bound per channel and event, the names subscribed and left.
vi.mock('@/core/realtime', async () => (await import('@/test/roomFixtures')).fakeRealtimeModule())

const hostCalls = vi.hoisted(() => ({ calls: [] as string[], spawnError: null as Error | null }))
vi.mock('@/core/host', () => ({
  isInsideHost: () => false,
  host: {
    spawnOverlay: async (roomId: number) => {
      hostCalls.calls.push(`spawn_overlay ${roomId}`)
      if (hostCalls.spawnError) throw hostCalls.spawnError
      return null
    },
    closeOverlay: async () => {
      hostCalls.calls.push('close_overlay')
      return null
    },
  },
}))

import RoomDetailPage from './RoomDetailPage.vue'
import { useSprintStore } from './sprintStore'

const server = useMockService()
const ok = (data: unknown) => HttpResponse.json({ data, message: 'ok' })
const ME = 1

function emit(roomId: number, event: string, payload: unknown) {
  rt.emit(`room.${roomId}`, event, payload)
}

const makeRoom = (over: Partial<Room> = {}): Room => roomFixture({ host_id: ME, ...over })
const member = makeMember

let wrapper: VueWrapper | null = null

beforeEach(() => {
  setActivePinia(createPinia())
  localStorage.setItem('inkden_token', 't')
  localStorage.setItem('inkden_user', JSON.stringify({ id: ME, name: '青禾' }))
  rt.reset()
  hostCalls.calls.length = 0
  hostCalls.spawnError = null
  // jsdom has no 2D canvas; the result card's drawing is covered by its own tests.
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null)
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  useSprintStore().deactivate()
  document.body.innerHTML = ''
})

function serve(room: Room, members: RoomMember[], extra: Parameters<typeof server.use> = []) {
  server.use(
    http.get('*/api/mobile/rooms/:id', () => ok({ room, members })),
    http.get('*/api/mobile/rooms/:id/result', () =>
      ok({ room: { room_code: room.room_code, name: room.name, duration_minutes: 30 }, rankings: [], total_words: 0 }),
    ),
    ...extra,
  )
}

async function open(id = 5): Promise<Router> {
  const blank = { render: () => null }
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/room', name: 'room', component: blank },
      { path: '/room/:id', name: 'roomDetail', component: RoomDetailPage, props: true },
      { path: '/editor', name: 'editor', component: blank },
    ],
  })
  await router.push(`/room/${id}`)
  wrapper = mount({ template: '<RouterView />' }, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  await flushPromises()
  return router
}

const text = (sel: string) => document.querySelector(sel)?.textContent?.replace(/\s+/g, ' ').trim() ?? null
const all = (sel: string) => Array.from(document.querySelectorAll(sel))
function button(label: string): HTMLButtonElement {
  const b = all('button').find((el) => el.textContent?.trim() === label)
  if (!b) throw new Error(`no button ${label}`)
  return b as HTMLButtonElement
}

describe('opening', () => {
  it('shows the lobby of a waiting room with empty slots, subscribes and activates the sprint store', async () => {
    serve(makeRoom(), [member(ME, { is_ready: true }), member(2), member(3)])
    await open()
    expect(text('.detail-name')).toBe('夜行')
    expect(text('.head-meta')).toBe('招人中 · 3/8 人 · 30 分钟')
    expect(all('.member-cell:not(.empty-slot)')).toHaveLength(3)
    expect(all('.empty-slot')).toHaveLength(5)
    expect(text('.lobby-line')).toBe('1 / 3 已就绪，所有人点"我准备好了"房主才能按"发车"')
    expect(button('发车（1/3）').classList.contains('primary')).toBe(false)
    expect(rt.subscribed).toContain('room.5')
    expect(useSprintStore().room?.id).toBe(5)
    expect(hostCalls.calls).toEqual([])
  })

  it('asks for the mini-window when the room is already running', async () => {
    serve(makeRoom({ status: 'active', started_at: new Date(Date.now() - 61_000).toISOString() }), [member(ME)])
    await open()
    expect(hostCalls.calls).toEqual(['spawn_overlay 5'])
    expect(text('[data-testid="remaining"] .remaining-time')).toBe('28:59')
    expect(document.querySelector('[data-testid="room-result"]')).toBeNull()
  })

  it('opens the result dialog at once for an ended room', async () => {
    serve(makeRoom({ status: 'ended' }), [member(ME)])
    await open()
    expect(document.querySelector('[data-testid="room-result"]')).not.toBeNull()
  })

  it('joins a room the writer is not in, and returns to the list when joining fails', async () => {
    const joined = member(ME, { name: '青禾' })
    let joinAnswer = () => ok({ me: joined, room: makeRoom({ name: '夜行（已加入）' }) })
    serve(makeRoom(), [member(2)], [http.post('*/api/mobile/rooms/:id/join', () => joinAnswer())])
    await open()
    expect(all('.member-cell:not(.empty-slot)').map((c) => c.getAttribute('data-user-id'))).toEqual(['2', '1'])
    expect(text('.detail-name')).toBe('夜行（已加入）')
    wrapper!.unmount()
    wrapper = null
    rt.subscribed.length = 0

    joinAnswer = () => HttpResponse.json({ message: '房间已满' }, { status: 409 })
    const error = vi.spyOn(toast, 'error')
    const router = await open()
    expect(error).toHaveBeenCalledWith('加入失败：房间已满')
    expect(router.currentRoute.value.name).toBe('room')
    expect(rt.subscribed).toEqual([])
  })

  it('warns when the live channel cannot be set up', async () => {
    rt.failSubscribe = true
    serve(makeRoom(), [member(ME)])
    const warning = vi.spyOn(toast, 'warning')
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    await open()
    expect(warning).toHaveBeenCalledWith('实时连接失败，字数将延迟同步')
    expect(log).toHaveBeenCalledWith('[Room] realtime setup failed', expect.any(Error))
  })
})

describe('invitation', () => {
  it('copies an invite text that names the writer, the room and the code', async () => {
    serve(makeRoom(), [member(ME)])
    const writes: string[] = []
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: async (t: string) => void writes.push(t) },
    })
    const success = vi.spyOn(toast, 'success')
    await open()
    button('邀请').click()
    await flushPromises()
    button('复制邀请口令').click()
    await flushPromises()
    expect(writes).toEqual(['青禾 邀请你在「墨巢」一起冲一段码字！\n房间：夜行\n口令：一马当先\n复制这段话，打开墨巢会自动加入。'])
    expect(success).toHaveBeenCalledWith('已复制邀请口令，发给好友就行')
  })
})

describe('the race', () => {
  it('follows the start, ranks by count with confirmed cheaters last, shows cheers and opens the result at the end', async () => {
    serve(makeRoom({ target_words: 0 }), [member(ME), member(2), member(3)])
    const success = vi.spyOn(toast, 'success')
    const router = await open()

    emit(5, 'room.started', { started_at: new Date().toISOString() })
    await flushPromises()
    expect(hostCalls.calls).toEqual(['spawn_overlay 5'])
    expect(success).toHaveBeenCalledWith('已发车 · 悬浮小窗在屏幕左上角')
    expect(document.querySelector('.lobby')).toBeNull()
    expect(text('.track-goal')).toBe('无目标 · 自由冲')

    emit(5, 'words.updated', { user_id: 2, words_current: 120, words_delta: 120 })
    emit(5, 'words.updated', { user_id: 3, words_current: 300, words_delta: 300 })
    emit(5, 'words.updated', { user_id: ME, words_current: 120, words_delta: 120 })
    await flushPromises()
    const order = () => all('[data-testid="ranking"] .rank-row').map((r) => r.getAttribute('data-user-id'))
    // Equal counts keep the member-list order.
    expect(order()).toEqual(['3', '1', '2'])
    expect(all('.lane').map((l) => l.getAttribute('data-user-id'))).toEqual(['3', '1', '2'])
    expect((document.querySelector('.lane[data-user-id="1"] .lane-fill') as HTMLElement).style.width).toBe('40%')

    emit(5, 'cheat.flagged', { user_id: 3, cheat_score: 0.99, status: 'confirmed' })
    await flushPromises()
    expect(order()).toEqual(['1', '2', '3'])
    expect(document.querySelector('.rank-row[data-user-id="3"] .cheat-mark')!.getAttribute('title')).toBe('刷分已确认')

    emit(5, 'cheer.sent', { from_name: '作者2', to_user_id: 99, message: '看好你！' })
    await flushPromises()
    expect(text('.cheer-item')).toBe('作者2 → 某人看好你！')
    expect(all('.falling')).toHaveLength(12)

    emit(5, 'room.ended', {})
    await flushPromises()
    expect(hostCalls.calls).toEqual(['spawn_overlay 5', 'close_overlay'])
    expect(document.querySelector('[data-testid="room-result"]')).not.toBeNull()

    button('关闭').click()
    await flushPromises()
    expect(router.currentRoute.value.name).toBe('room')
    expect(useSprintStore().room).toBeNull()
  })

  it('a suspect writer in the lead shows the flag in the ranking and the lanes and takes no medal colour', async () => {
    serve(makeRoom({ status: 'active', started_at: new Date().toISOString() }), [
      member(ME, { words_delta: 100 }),
      member(2, { words_delta: 400, cheat_status: 'suspect' }),
      member(3, { words_delta: 50 }),
    ])
    await open()
    const rows = all('[data-testid="ranking"] .rank-row')
    expect(rows.map((r) => r.getAttribute('data-user-id'))).toEqual(['2', '1', '3'])
    expect(rows.map((r) => r.querySelector('.rank-no')!.className.replace('rank-no', '').trim())).toEqual(['', 'silver', 'bronze'])
    expect(text('.rank-row[data-user-id="2"] .cheat-mark')).toBe('⚠ 嫌疑')
    expect(text('.lane[data-user-id="2"] .cheat-mark')).toBe('⚠ 嫌疑')
    expect(document.querySelector('.lane[data-user-id="1"] .cheat-mark')).toBeNull()
  })

  it('marks a member idle after 90 s without a sign of life; a count from the service clears the mark', async () => {
    const stale = new Date(Date.now() - 120_000).toISOString()
    const fresh = new Date(Date.now() - 10_000).toISOString()
    serve(makeRoom({ status: 'active', started_at: new Date(Date.now() - 300_000).toISOString() }), [
      member(ME, { last_heartbeat_at: fresh }),
      member(2, { last_heartbeat_at: stale }),
    ])
    await open()
    const idleTag = () => document.querySelector('.lane[data-user-id="2"] .idle-tag')?.textContent ?? null
    expect(idleTag()).toBe('摸鱼')
    expect(document.querySelector('.lane[data-user-id="1"] .idle-tag')).toBeNull()
    expect(text('.own-cell.idle')).toBeNull()
    emit(5, 'words.updated', { user_id: 2, words_current: 40, words_delta: 40 })
    await flushPromises()
    expect(idleTag()).toBeNull()
  })

  it('shows the start countdown, then "GO!", then nothing', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'setInterval', 'Date'] })
    try {
      serve(makeRoom(), [member(ME)])
      await open()
      emit(5, 'room.countdown_started', { countdown_seconds: 3, starts_at: new Date(Date.now() + 2500).toISOString() })
      await flushPromises()
      expect(text('.countdown-number')).toBe('3')
      expect(text('.countdown-sub')).toBe('一马当先 · 准备发车')
      await vi.advanceTimersByTimeAsync(600)
      expect(text('.countdown-number')).toBe('2')
      await vi.advanceTimersByTimeAsync(1950)
      expect(text('.countdown-number')).toBe('GO!')
      await vi.advanceTimersByTimeAsync(650)
      expect(document.querySelector('[data-testid="countdown"]')).toBeNull()
    } finally {
      vi.useRealTimers()
    }
  })

  it('names the relay writer by the clock until the service reports one, and polls the turn every 3 s', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'setInterval'] })
    try {
      let ticks = 0
      const startedAt = new Date(Date.now() - 11 * 60_000).toISOString()
      serve(
        makeRoom({ mode: 'relay', status: 'active', started_at: startedAt, relay_segment_minutes: 5 }),
        [member(ME, { id: 7, name: '青禾' }), member(2, { id: 3 }), member(3, { id: 5 })],
        [
          http.post('*/api/mobile/rooms/:id/relay/tick', () => {
            ticks++
            return ok({ current_user_id: 2, segment_index: 3 })
          }),
        ],
      )
      await open()
      // 11 minutes in with 5-minute turns: the third in id order (3, 5, 7) — that is me.
      expect(text('.relay-who')).toBe('现在轮到你')
      expect(text('.relay-next')).toBe('下一棒 作者2')
      await vi.advanceTimersByTimeAsync(3000)
      expect(ticks).toBe(1)
      expect(text('.relay-who')).toBe('当前接力者 作者2')
      expect(text('.relay-next')).toBe('下一棒 作者3')
      emit(5, 'room.relay_switched', { current_user_id: ME, segment_index: 4 })
      await flushPromises()
      expect(text('.relay-who')).toBe('现在轮到你')
    } finally {
      vi.useRealTimers()
    }
  })

  it('tells the writer when the mini-window did not come up at the start', async () => {
    serve(makeRoom(), [member(ME)])
    hostCalls.spawnError = new Error('overlay window missing')
    const warning = vi.spyOn(toast, 'warning')
    await open()
    emit(5, 'room.started', { started_at: new Date().toISOString() })
    await flushPromises()
    expect(warning).toHaveBeenCalledWith('小窗未启动：窗口已关闭或不可用')
  })

  it('the host ends the room after confirming in the themed dialog: toast, mini-window closed, result shown', async () => {
    let ended = 0
    serve(makeRoom({ status: 'active', started_at: new Date().toISOString() }), [member(ME)], [
      http.post('*/api/mobile/rooms/:id/end', () => {
        ended++
        return ok(null)
      }),
    ])
    const asked: Record<string, unknown>[] = []
    const confirm = vi.spyOn(dialog, 'warning').mockImplementation((options) => {
      asked.push(options as Record<string, unknown>)
      return {} as ReturnType<typeof dialog.warning>
    })
    const browserConfirm = vi.spyOn(window, 'confirm')
    const success = vi.spyOn(toast, 'success')
    await open()

    button('结束房间').click()
    await flushPromises()
    expect(asked).toHaveLength(1)
    ;(asked[0].onNegativeClick as () => void)()
    await flushPromises()
    expect(ended).toBe(0)
    expect(document.querySelector('[data-testid="room-result"]')).toBeNull()

    button('结束房间').click()
    await flushPromises()
    expect(confirm).toHaveBeenCalledTimes(2)
    expect(asked[1]).toMatchObject({ content: '结束房间所有人都会被踢出，确认？', positiveText: '结束房间', negativeText: '取消' })
    ;(asked[1].onPositiveClick as () => void)()
    await flushPromises()
    expect(ended).toBe(1)
    expect(browserConfirm).not.toHaveBeenCalled()
    expect(success).toHaveBeenCalledWith('房间已结束')
    expect(hostCalls.calls).toEqual(['spawn_overlay 5', 'close_overlay'])
    expect(document.querySelector('[data-testid="room-result"]')).not.toBeNull()
  })

  it('leaving leaves the room, stops the store, closes the mini-window and the channel', async () => {
    let left = 0
    serve(makeRoom({ status: 'active', started_at: new Date().toISOString() }), [member(ME)], [
      http.delete('*/api/mobile/rooms/:id/leave', () => {
        left++
        return ok(null)
      }),
    ])
    const router = await open()
    button('‹ 离开').click()
    await flushPromises()
    expect(left).toBe(1)
    expect(useSprintStore().room).toBeNull()
    expect(hostCalls.calls).toEqual(['spawn_overlay 5', 'close_overlay'])
    expect(router.currentRoute.value.name).toBe('room')
    expect(rt.left).toContain('room.5')
  })
})

describe('the store keeps the room when the writer leaves the page', () => {
  function countReports() {
    const reports: unknown[] = []
    return {
      reports,
      handler: http.post('*/api/mobile/rooms/:id/words', async ({ request }) => {
        const body = (await request.json()) as { words_current: number }
        reports.push(body.words_current)
        return ok({ words_current: body.words_current, words_delta: body.words_current, cheat_score: 0, cheat_status: 'clean' })
      }),
    }
  }

  it('room.ended on another page: the store stops, reports stop, the mini-window closes', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'setTimeout'] })
    try {
      const { reports, handler } = countReports()
      serve(makeRoom({ status: 'active', started_at: new Date().toISOString() }), [member(ME)], [handler])
      const router = await open()
      await router.push('/editor')
      await flushPromises()
      const store = useSprintStore()
      store.bumpFromText('editor:1', '开头')
      store.bumpFromText('editor:1', '开头又写了几个字')
      await vi.advanceTimersByTimeAsync(5000)
      await flushPromises()
      expect(reports).toEqual([6])
      // The page is gone, the channel is not: the store still hears the room.
      expect(rt.left).toEqual([])
      emit(5, 'room.ended', {})
      await flushPromises()
      expect(store.isActiveSprint).toBe(false)
      expect(hostCalls.calls).toEqual(['spawn_overlay 5', 'close_overlay'])
      expect(rt.left).toEqual(['room.5'])
      await vi.advanceTimersByTimeAsync(20000)
      await flushPromises()
      expect(reports).toEqual([6])
    } finally {
      vi.useRealTimers()
    }
  })

  it('room.started while the writer is in the editor opens the mini-window', async () => {
    serve(makeRoom(), [member(ME)])
    const router = await open()
    await router.push('/editor')
    await flushPromises()
    expect(hostCalls.calls).toEqual([])
    emit(5, 'room.started', { started_at: new Date().toISOString() })
    await flushPromises()
    expect(hostCalls.calls).toEqual(['spawn_overlay 5'])
    expect(useSprintStore().isActiveSprint).toBe(true)
  })

  it('lobby → elsewhere → back → start → typing: the reports arrive', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'setTimeout'] })
    try {
      const { reports, handler } = countReports()
      serve(makeRoom(), [member(ME)], [handler])
      const router = await open()
      await router.push('/editor')
      await flushPromises()
      await router.push('/room/5')
      await flushPromises()
      await flushPromises()
      expect(text('.lobby-title')).toBe('准备一起发车')
      // One subscription for the whole visit, never left.
      expect([rt.subscribed, rt.left]).toEqual([['room.5'], []])
      emit(5, 'room.started', { started_at: new Date().toISOString() })
      await flushPromises()
      expect(document.querySelector('.lobby')).toBeNull()
      const store = useSprintStore()
      store.bumpFromText('editor:1', '')
      store.bumpFromText('editor:1', '一二三四五')
      await vi.advanceTimersByTimeAsync(5000)
      await flushPromises()
      expect(reports).toEqual([5])
      expect(text('[data-testid="own-words"]')).toBe('5')
    } finally {
      vi.useRealTimers()
    }
  })

  it('a refused channel authorisation shows the warning on the page and logs it', async () => {
    serve(makeRoom({ status: 'active', started_at: new Date().toISOString() }), [member(ME)])
    const warning = vi.spyOn(toast, 'warning')
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    await open()
    expect(document.querySelector('[data-testid="realtime-warning"]')).toBeNull()
    rt.refuse('room.5')
    await flushPromises()
    expect(log).toHaveBeenCalledWith('[Room] realtime setup failed', { type: 'AuthError', status: 403 })
    expect(warning).toHaveBeenCalledWith('实时连接失败，字数将延迟同步')
    expect(text('[data-testid="realtime-warning"]')).toBe('⚠ 实时连接失败，字数将延迟同步')
  })
})
