import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { http, HttpResponse } from 'msw'
import { at, useMockService } from '@/test/msw'
import { dialog, toast } from '@/core/feedback'
import type { Notification } from '@/api/notifications'

const opener = vi.hoisted(() => ({ opened: [] as string[] }))
vi.mock('@/core/host', () => ({
  host: { opener: { openUrl: async (url: string) => (opener.opened.push(url), null) } },
}))

import NotificationsPage from './NotificationsPage.vue'

const server = useMockService()
const ok = (data: unknown) => HttpResponse.json({ data, message: 'ok' })

const note = (id: number, type: string, extra: Partial<Notification> = {}): Notification => ({
  id,
  type,
  title: `标题${id}`,
  read: false,
  created_at_relative: '5 分钟前',
  ...extra,
})

let wrapper: VueWrapper | null = null
let router: Router

function serve(items: Notification[], unread: number) {
  const calls = { read: [] as number[], deleted: [] as number[], readAll: 0 }
  server.use(
    http.get(at('/api/mobile/notifications'), ({ request }) => {
      expect(new URL(request.url).searchParams.get('limit')).toBe('100')
      return ok({ items: structuredClone(items), unread_count: unread })
    }),
    http.post(at('/api/mobile/notifications/read-all'), () => (calls.readAll++, ok(null))),
    http.post(at('/api/mobile/notifications/:id/read'), ({ params }) => {
      calls.read.push(Number(params.id))
      return Number(params.id) === 13 ? HttpResponse.json({ message: '坏了' }, { status: 500 }) : ok({ unread_count: 0 })
    }),
    http.delete(at('/api/mobile/notifications/:id'), ({ params }) => (calls.deleted.push(Number(params.id)), ok(null))),
  )
  return calls
}

async function mountPage() {
  const blank = { render: () => null }
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/notifications', name: 'notifications', component: NotificationsPage },
      { path: '/friends', name: 'friends', component: blank },
      { path: '/announcements', name: 'announcements', component: blank },
      { path: '/practice/topics/:topicId', name: 'practiceTopic', component: blank },
    ],
  })
  await router.push('/notifications')
  wrapper = mount(NotificationsPage, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  return wrapper
}

function button(text: string): HTMLButtonElement {
  const b = Array.from(document.body.querySelectorAll('button')).find((el) => el.textContent?.trim() === text)
  if (!b) throw new Error(`no button ${text}`)
  return b as HTMLButtonElement
}

beforeEach(() => {
  opener.opened = []
  for (const kind of ['success', 'warning', 'info', 'error'] as const)
    vi.spyOn(toast, kind).mockImplementation(() => ({}) as never)
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
})

describe('NotificationsPage', () => {
  it('counts per tab, filters, and names an empty tab', async () => {
    serve([note(1, 'system'), note(2, 'friend_request'), note(3, 'system', { read: true }), note(4, 'gift')], 3)
    const w = await mountPage()
    const count = (type: string) => w.find(`.tab[data-type="${type}"] .tab-count`)
    expect(count('all').text()).toBe('4')
    expect(count('system').text()).toBe('2')
    expect(count('mention').exists()).toBe(false)
    expect(w.find('[data-id="4"] .notification-meta').text()).toBe('其他 · 5 分钟前')
    await w.find('.tab[data-type="mention"]').trigger('click')
    expect(w.find('.empty').text()).toBe('没有「@ 提到我」类消息')
    await w.find('.tab[data-type="system"]').trigger('click')
    expect(w.findAll('.notification').map((n) => n.attributes('data-id'))).toEqual(['1', '3'])
  })

  it('marks an unread one read when opened, even when marking fails; a read one sends nothing', async () => {
    const calls = serve([note(12, 'system'), note(13, 'system'), note(14, 'system', { read: true })], 2)
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    const w = await mountPage()
    for (const id of [12, 13, 14]) {
      await w.find(`[data-id="${id}"]`).trigger('click')
      await flushPromises()
      button('关闭').click()
      await flushPromises()
    }
    expect(calls.read).toEqual([12, 13])
    expect(warn).toHaveBeenCalledOnce()
    expect(w.findAll('.unread-dot')).toHaveLength(0)
    expect(w.find('.read-all').exists()).toBe(false)
  }, 20000)

  it('"全部已读" marks all read', async () => {
    const calls = serve([note(1, 'system'), note(2, 'mention')], 2)
    const w = await mountPage()
    await w.find('.read-all').trigger('click')
    await flushPromises()
    expect(calls.readAll).toBe(1)
    expect(toast.success).toHaveBeenCalledWith('已全部标记为已读')
    expect(w.findAll('.unread-dot')).toHaveLength(0)
  })

  it('deletes after confirmation', async () => {
    const calls = serve([note(1, 'system'), note(2, 'system')], 2)
    const confirm = vi.spyOn(dialog, 'warning').mockImplementation((options) => {
      expect(options.title).toBe('删除这条消息？')
      expect(options.content).toBe('消息删除后无法恢复。')
      void (options.onPositiveClick as () => void)()
      return {} as never
    })
    const w = await mountPage()
    await w.find('[data-id="2"] .delete-button').trigger('click')
    await flushPromises()
    expect(confirm).toHaveBeenCalledOnce()
    expect(calls.deleted).toEqual([2])
    expect(w.findAll('.notification').map((n) => n.attributes('data-id'))).toEqual(['1'])
    expect(toast.success).toHaveBeenCalledWith('已删除')
  })

  it.each([
    ['in-app link with the route\'s own parameter', note(1, 'system', { read: true, link: 'practiceTopic:42?from=notice' }), '跳转处理', '/practice/topics/42?from=notice', null],
    ['friend request without link', note(1, 'friend_request', { read: true, payload: { from_user_id: 7 }, body: '一起写' }), '去处理', '/friends', null],
    ['payload url without scheme', note(1, 'system', { read: true, link: 'friends', payload: { url: 'example.com/t/1' } }), '跳转处理', '/notifications', 'https://example.com/t/1'],
    ['unknown route', note(1, 'system', { read: true, link: 'noSuchPage:3' }), '跳转处理', '/notifications', null],
  ])('action: %s', async (_name, n, label, path, opened) => {
    serve([n], 0)
    const w = await mountPage()
    await w.find('[data-id="1"]').trigger('click')
    await flushPromises()
    if (n.type === 'friend_request') expect(document.body.querySelector('.friend-request-detail')?.textContent).toContain('来自 user_id=7「一起写」')
    const action = document.body.querySelector('.detail-action') as HTMLButtonElement
    expect(action.textContent?.trim()).toBe(label)
    action.click()
    await flushPromises()
    await vi.waitFor(() => expect(router.currentRoute.value.fullPath).toBe(path))
    if (opened) expect(opener.opened).toEqual([opened])
    if (n.link === 'noSuchPage:3') expect(toast.warning).toHaveBeenCalledWith('链接无法跳转')
  })

  it('a system notification without link has no action button', async () => {
    serve([note(1, 'system', { read: true, body: '正文' })], 0)
    const w = await mountPage()
    await w.find('[data-id="1"]').trigger('click')
    await flushPromises()
    expect(document.body.querySelector('.detail-body')?.textContent).toBe('正文')
    expect(document.body.querySelector('.detail-action')).toBeNull()
  })
})
