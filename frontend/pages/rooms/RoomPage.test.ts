import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import { http, HttpResponse } from 'msw'
import { useMockService } from '@/test/msw'
import { toast } from '@/core/feedback'
import type { Room } from '@/api/rooms'
import RoomPage from './RoomPage.vue'

const server = useMockService()
const ok = (data: unknown) => HttpResponse.json({ data, message: 'ok' })

function room(id: number, over: Partial<Room> = {}): Room {
  return {
    id,
    name: `房间${id}`,
    mode: 'solo',
    status: 'waiting',
    room_code: '一马当先',
    host_id: 1,
    max_members: 8,
    members_count: 2,
    target_minutes: 30,
    target_words: 1000,
    started_at: null,
    scheduled_start_at: null,
    ...over,
  }
}

afterEach(() => {
  document.body.innerHTML = ''
})

beforeEach(() => {
  setActivePinia(createPinia())
  localStorage.setItem('inkden_user', JSON.stringify({ id: 1, name: '青禾' }))
  localStorage.setItem('inkden_token', 't')
})

async function mountPage(rooms: Room[] = []) {
  server.use(http.get('*/api/mobile/rooms', () => ok({ items: rooms })))
  const blank = { render: () => null }
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/room', name: 'room', component: RoomPage },
      { path: '/room/:id', name: 'roomDetail', component: blank },
    ],
  })
  await router.push('/room')
  const wrapper = mount({ template: '<RouterView />' }, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  return { wrapper, router }
}

function button(text: string, scope = 'body'): HTMLButtonElement {
  const b = Array.from(document.querySelectorAll(`${scope} button`)).find((el) => el.textContent?.trim() === text)
  if (!b) throw new Error(`no button ${text}`)
  return b as HTMLButtonElement
}

async function click(text: string, scope?: string) {
  button(text, scope).click()
  await flushPromises()
}

describe('room list', () => {
  it('shows each room as a card and filters by theme, "其它" including rooms without one', async () => {
    const { wrapper } = await mountPage([
      room(1, { theme: '玄幻', mood_text: '冲', mode: 'relay' }),
      room(2, { theme: null, target_words: 0, room_code: '' }),
      room(3, { theme: '其它', members_count: undefined }),
    ])
    const cards = () => Array.from(document.querySelectorAll('.room-card')).map((c) => c.getAttribute('data-room-id'))
    expect(cards()).toEqual(['1', '2', '3'])
    const first = document.querySelector('.room-card')!
    expect(first.querySelector('.card-code')!.getAttribute('title')).toBe('成语码：一马当先')
    expect(first.querySelector('.card-status')!.textContent).toBe('招人中')
    expect(first.querySelector('.card-meta')!.textContent!.replace(/\s+/g, ' ').trim()).toBe('2/8 人 · 30 分钟 · 1000 字目标')
    expect(first.querySelector('.card-mood')!.textContent).toBe('“冲”')
    expect(first.querySelector('.tag.relay')!.textContent).toBe('接力')
    const second = document.querySelectorAll('.room-card')[1]
    expect(second.querySelector('.card-code')).toBeNull()
    expect(second.querySelector('.card-meta')!.textContent!.replace(/\s+/g, ' ').trim()).toBe('2/8 人 · 30 分钟')
    expect(document.querySelectorAll('.room-card')[2].querySelector('.card-meta')!.textContent).toContain('0/8 人')

    await click('其它')
    expect(cards()).toEqual(['2', '3'])
    await click('玄幻')
    expect(cards()).toEqual(['1'])
    await click('悬疑')
    expect(cards()).toEqual([])
    expect(document.querySelector('.empty-text')!.textContent).toBe('还没有「悬疑」主题房间')
    wrapper.unmount()
  })

  it('says so when there are no rooms, and shows a failed load as a toast', async () => {
    const { wrapper } = await mountPage([])
    expect(document.querySelector('.empty-text')!.textContent).toBe('当前还没有活跃房间')
    wrapper.unmount()

    const error = vi.spyOn(toast, 'error')
    server.use(http.get('*/api/mobile/rooms', () => HttpResponse.json({ message: '服务维护中' }, { status: 503 })))
    const blank = { render: () => null }
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/', component: RoomPage }, { path: '/x', name: 'roomDetail', component: blank }] })
    await router.push('/')
    const w = mount({ template: '<RouterView />' }, { global: { plugins: [router] }, attachTo: document.body })
    await flushPromises()
    expect(error).toHaveBeenCalledWith('加载失败：服务维护中')
    w.unmount()
  })
})

describe('create dialog', () => {
  it('sends the relay-only field only for relay rooms, trims texts and opens the new room', async () => {
    const bodies: Record<string, unknown>[] = []
    server.use(
      http.post('*/api/mobile/rooms', async ({ request }) => {
        bodies.push((await request.json()) as Record<string, unknown>)
        return ok({ room: room(42) })
      }),
    )
    const { wrapper, router } = await mountPage()
    await click('＋ 开新房间')
    const name = document.querySelector<HTMLInputElement>('.room-name-input input')!
    expect(name.placeholder).toBe('留空将自动用「青禾的拼字房间」')
    name.value = '  夜行  '
    name.dispatchEvent(new Event('input'))
    await click('接力赛')
    expect(document.querySelector('.relay-hint')!.textContent!.trim()).toBe('每人 5 分钟轮换写作；按 id 顺序循环到时长结束')
    await click('8 分钟')
    await click('90 分钟')
    await click('不限')
    await click('武侠', '.theme-chips')
    await click('武侠', '.theme-chips') // clicking the selected theme clears it
    await click('科幻', '.theme-chips')
    await click('创建并进入')
    expect(bodies).toEqual([{ name: '夜行', theme: '科幻', mode: 'relay', target_minutes: 90, target_words: 0, relay_segment_minutes: 8 }])
    expect(router.currentRoute.value.fullPath).toBe('/room/42')
    wrapper.unmount()
  })

  it('leaves the turn length out after switching back to solo, and reports a failure', async () => {
    const bodies: Record<string, unknown>[] = []
    server.use(
      http.post('*/api/mobile/rooms', async ({ request }) => {
        bodies.push((await request.json()) as Record<string, unknown>)
        return HttpResponse.json({ message: '房间名不合适' }, { status: 422 })
      }),
    )
    const error = vi.spyOn(toast, 'error')
    const { wrapper, router } = await mountPage()
    await click('＋ 开新房间')
    await click('接力赛')
    await click('个人冲量')
    const mood = document.querySelector<HTMLInputElement>('.mood-input input')!
    mood.value = '  今晚  '
    mood.dispatchEvent(new Event('input'))
    await click('创建并进入')
    expect(bodies).toEqual([{ name: '', mode: 'solo', target_minutes: 60, target_words: 1000, mood_text: '今晚' }])
    expect(error).toHaveBeenCalledWith('创建失败：房间名不合适')
    expect(router.currentRoute.value.fullPath).toBe('/room')
    wrapper.unmount()
  })
})

describe('join dialog', () => {
  const cells = () => Array.from(document.querySelectorAll<HTMLInputElement>('.join-room-dialog .cell'))

  async function typeInto(index: number, value: string) {
    const cell = cells()[index]
    cell.value = value
    cell.dispatchEvent(new Event('input'))
    await flushPromises()
  }

  function key(index: number, k: string) {
    const event = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true })
    cells()[index].dispatchEvent(event)
    return event
  }

  it('fills cell by cell, keeps the last character, goes back on backspace and submits on Enter', async () => {
    let lookedUp = ''
    const joined: string[] = []
    server.use(
      http.get('*/api/mobile/rooms/by-code/:code', ({ params }) => {
        lookedUp = String(params.code)
        return ok({ room: room(9) })
      }),
      http.post('*/api/mobile/rooms/:id/join', ({ params }) => {
        joined.push(String(params.id))
        return ok({ me: {}, room: room(9) })
      }),
    )
    // The dialog's focus trap does not follow focus moves inside it under jsdom; the cell asked to focus is recorded.
    let focused: Element | null = null
    vi.spyOn(HTMLElement.prototype, 'focus').mockImplementation(function (this: HTMLElement) {
      focused = this
    })
    const { wrapper, router } = await mountPage()
    await click('成语进入')
    expect(focused).toBe(cells()[0])
    expect(button('进入').disabled).toBe(true)

    await typeInto(0, '一')
    expect(focused).toBe(cells()[1])
    await typeInto(1, '千马')
    expect(cells()[1].value).toBe('马')
    expect(focused).toBe(cells()[2])
    // Backspace in the empty third cell goes back to the second.
    expect(key(2, 'Backspace').defaultPrevented).toBe(true)
    expect(focused).toBe(cells()[1])
    await typeInto(2, '当')
    key(3, 'Enter') // not complete yet: nothing happens
    await flushPromises()
    expect(lookedUp).toBe('')
    await typeInto(3, '先')
    expect(focused).toBe(cells()[3])
    expect(button('进入').disabled).toBe(false)
    key(3, 'Enter')
    await flushPromises()
    expect(lookedUp).toBe('一马当先')
    expect(joined).toEqual(['9'])
    expect(router.currentRoute.value.fullPath).toBe('/room/9')
    wrapper.unmount()
  })

  it('shows the service message or "没找到这个房间" under the cells; cancel empties everything', async () => {
    let answer: () => Response = () => ok({ room: null })
    server.use(http.get('*/api/mobile/rooms/by-code/:code', () => answer()))
    const { wrapper } = await mountPage()
    await click('成语进入')
    for (const [i, c] of ['甲', '乙', '丙', '丁'].entries()) await typeInto(i, c)
    await click('进入')
    expect(document.querySelector('.join-error')!.textContent).toBe('没找到这个房间')
    // Typing clears the error line.
    await typeInto(3, '戊')
    expect(document.querySelector('.join-error')!.textContent).toBe('')
    answer = () => HttpResponse.json({ message: '房间已满' }, { status: 409 })
    await click('进入')
    expect(document.querySelector('.join-error')!.textContent).toBe('房间已满')
    await click('取消')
    await click('成语进入')
    expect(cells().map((c) => c.value)).toEqual(['', '', '', ''])
    expect(document.querySelector('.join-error')!.textContent).toBe('')
    wrapper.unmount()
  })
})
