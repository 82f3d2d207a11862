import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { http, HttpResponse } from 'msw'
import { useMockService } from '@/test/msw'
import type { Room, RoomMember } from '@/api/rooms'
import { makeMember, makeRoom, rt } from '@/test/roomFixtures'

// A fake realtime connection recording the order of subscriptions, leaves and disconnects.
vi.mock('@/core/realtime', async () => (await import('@/test/roomFixtures')).fakeRealtimeModule())

const win = vi.hoisted(() => ({ calls: [] as string[] }))
vi.mock('@/core/host', () => ({
  host: {
    window: {
      hide: async () => void win.calls.push('hide'),
      startDragging: async () => void win.calls.push('startDragging'),
    },
  },
}))

import OverlayWindow from './OverlayWindow.vue'
import { overlayBarWidth } from './overlay'

const server = useMockService()
const ME = 1
const requests: string[] = []

function room(id: number, over: Partial<Room> = {}): Room {
  return makeRoom({
    id,
    name: `房间${id}`,
    theme: undefined,
    status: 'active',
    host_id: 9,
    target_words: undefined,
    started_at: new Date(Date.now() - 30 * 60_000 + 45_000).toISOString(),
    ...over,
  })
}

function member(userId: number, words: number, over: Partial<RoomMember> = {}): RoomMember {
  return makeMember(userId, { id: userId, is_ready: true, words_current: words, words_delta: words, ...over })
}

const rooms = new Map<number, { room: Room; members: RoomMember[] }>()
let wrapper: VueWrapper | null = null

beforeEach(() => {
  setActivePinia(createPinia())
  localStorage.setItem('inkden_token', 't')
  localStorage.setItem('inkden_user', JSON.stringify({ id: ME, name: '青禾' }))
  rt.reset()
  win.calls.length = 0
  requests.length = 0
  rooms.clear()
  server.use(
    http.get('*/api/mobile/rooms/:id', ({ params }) => {
      requests.push(`get ${params.id}`)
      const data = rooms.get(Number(params.id))
      return data ? HttpResponse.json({ data, message: 'ok' }) : HttpResponse.json({ message: '房间不存在' }, { status: 404 })
    }),
  )
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.useRealTimers()
})

async function mountOverlay(id: string) {
  wrapper = mount(OverlayWindow, { props: { id }, attachTo: document.body })
  await flushPromises()
  return wrapper
}

const text = (sel: string) => wrapper!.find(sel).text().replace(/\s+/g, ' ').trim()
const emit = (id: number, event: string, payload: unknown) => rt.emit(`room.${id}`, event, payload)

describe('mini-window', () => {
  it('on room 0 shows placeholders, sends nothing and subscribes to nothing', async () => {
    await mountOverlay('0')
    expect(text('.overlay-code')).toBe('...')
    expect(text('.overlay-name')).toBe('加载中')
    expect(text('.cheer-line')).toBe('在任何编辑器里都能看到字数')
    expect(requests).toEqual([])
    expect(rt.log).toEqual([])
  })

  it('ranks the board, scales the bars to the best count and shows "#-" to a non-member', async () => {
    rooms.set(12, { room: room(12), members: [member(2, 0), member(3, 50), member(4, 200)] })
    await mountOverlay('12')
    expect(text('.overlay-code')).toBe('一马当先')
    expect(text('.own-rank')).toBe('#-')
    expect(text('.own-count')).toBe('0 字')
    expect(text('.own-time')).toBe('00:45')
    expect(wrapper!.find('.own-time').classes()).toContain('danger')
    const widths = wrapper!.findAll('.board-fill').map((b) => (b.element as HTMLElement).style.width)
    expect(widths).toEqual(['100%', '25%', '2%'])
    expect(rt.log).toEqual(['subscribe room.12'])
  })

  it.each([
    [0, 200, 2],
    [50, 200, 25],
    [200, 200, 100],
    [5, 0, 100],
  ])('a bar of %i against a best of %i is %i per cent', (words, best, width) => {
    expect(overlayBarWidth(words, best)).toBe(width)
  })

  it('follows counts and cheat marks, and shows only the newest cheer with its recipient', async () => {
    rooms.set(12, { room: room(12), members: [member(ME, 10), member(3, 50)] })
    await mountOverlay('12')
    expect(text('.own-rank')).toBe('#2')
    emit(12, 'words.updated', { user_id: ME, words_current: 80, words_delta: 80 })
    await flushPromises()
    expect(text('.own-rank')).toBe('#1')
    expect(text('.own-count')).toBe('80 字')
    emit(12, 'cheat.flagged', { user_id: ME, cheat_score: 0.9, status: 'confirmed' })
    await flushPromises()
    expect(text('.own-rank')).toBe('#2')
    expect(text('.own-flag')).toBe('✕ 已被排除排行')
    for (let i = 1; i <= 11; i++) emit(12, 'cheer.sent', { from_name: `作者3`, to_user_id: i === 11 ? ME : null, message: `第${i}声` })
    await flushPromises()
    expect(wrapper!.findAll('.cheer-line')).toHaveLength(1)
    expect(text('.cheer-line')).toBe('作者3 → 作者1第11声')
    expect(wrapper!.findAll('.falling').length).toBe(88)
  })

  it('switching rooms leaves the old channel first and keeps none of its cheers', async () => {
    rooms.set(12, { room: room(12), members: [member(2, 5)] })
    rooms.set(15, { room: room(15, { room_code: '马到成功' }), members: [member(3, 7)] })
    await mountOverlay('12')
    emit(12, 'cheer.sent', { from_name: '作者2', message: '冲' })
    await flushPromises()
    expect(text('.cheer-line')).toContain('冲')
    await wrapper!.setProps({ id: '15' })
    await flushPromises()
    expect(rt.log).toEqual(['subscribe room.12', 'leave room.12', 'subscribe room.15'])
    expect(text('.overlay-code')).toBe('马到成功')
    expect(text('.cheer-line')).toBe('在任何编辑器里都能看到字数')
    wrapper!.unmount()
    wrapper = null
    expect(rt.log.slice(-2)).toEqual(['leave room.15', 'disconnect'])
  })

  it('hides itself 1.5 s after opening on an ended room', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'setInterval'] })
    rooms.set(12, { room: room(12, { status: 'ended' }), members: [] })
    await mountOverlay('12')
    await vi.advanceTimersByTimeAsync(1400)
    expect(win.calls).toEqual([])
    await vi.advanceTimersByTimeAsync(200)
    expect(win.calls).toEqual(['hide'])
  })

  it('drags from the title bar but not from the close button, which hides the window', async () => {
    await mountOverlay('0')
    await wrapper!.find('.overlay-name').trigger('mousedown', { button: 0 })
    await wrapper!.find('.overlay-title').trigger('mousedown', { button: 2 })
    await wrapper!.find('.overlay-close').trigger('mousedown', { button: 0 })
    await wrapper!.find('.overlay-close').trigger('click')
    await flushPromises()
    expect(win.calls).toEqual(['startDragging', 'hide'])
  })

  it('logs a failed load and keeps the placeholders', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    await mountOverlay('99')
    expect(log).toHaveBeenCalledWith('[Overlay] load failed', expect.anything())
    expect(text('.overlay-name')).toBe('加载中')
    expect(rt.log).toEqual(['subscribe room.99'])
  })

  it('marks suspect and confirmed writers on the board, gives them no medal colour, and shows a refused channel', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    rooms.set(12, { room: room(12), members: [member(2, 300, { cheat_status: 'suspect' }), member(3, 50), member(4, 900, { cheat_status: 'confirmed' })] })
    await mountOverlay('12')
    const rows = wrapper!.findAll('.board-row')
    expect(rows.map((r) => r.attributes('data-user-id'))).toEqual(['2', '3', '4'])
    expect(rows.map((r) => r.find('.place').classes().filter((c) => c !== 'place'))).toEqual([[], ['silver'], []])
    expect(rows.map((r) => r.find('.board-flag').exists() ? r.find('.board-flag').text() : '')).toEqual(['⚠ 嫌疑', '', '✕ 已剔除'])
    expect(wrapper!.find('[data-testid="realtime-warning"]').exists()).toBe(false)
    rt.refuse('room.12')
    await flushPromises()
    expect(log).toHaveBeenCalledWith('[Room] realtime setup failed', { type: 'AuthError', status: 403 })
    expect(text('[data-testid="realtime-warning"]')).toBe('⚠ 实时连接失败，字数将延迟同步')
  })
})
