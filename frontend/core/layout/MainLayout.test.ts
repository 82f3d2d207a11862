import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, type Router } from 'vue-router'
import { http, HttpResponse } from 'msw'
import { createAppRouter } from '@/core/router'
import { STORAGE_KEYS } from '@/core/http'
import { useUiStore } from '@/core/ui'
import { at, useMockService } from '@/test/msw'
import { defineComponent, h } from 'vue'
import { RouterView } from 'vue-router'

// The layout is reached through the route table, as in the app: a root view renders it and the page inside it.
const Root = defineComponent({ render: () => h(RouterView) })
const PageStandIn = defineComponent({ render: () => h('div', { class: 'page-stand-in' }) })

const server = useMockService()
// The first test pays for compiling the layout and its pages; a busy machine needs room for that.
vi.setConfig({ testTimeout: 30000 })
const SLOW = { timeout: 15000 }

const notifications = [
  { id: 1, type: 'system', title: '欢迎', body: '先去书架看看', created_at_relative: '5 分钟前', read: false, link: 'practiceTopic:42?from=notice' },
  { id: 2, type: 'friend_request', title: '好友请求', created_at_relative: '1 小时前', read: false, link: 'stats' },
  { id: 3, type: 'weird', title: '别的', created_at_relative: '昨天', read: true },
]

let router: Router
let wrapper: VueWrapper | null = null

function signIn(user: Record<string, unknown>) {
  localStorage.setItem(STORAGE_KEYS.token, 'tok')
  localStorage.setItem(STORAGE_KEYS.user, JSON.stringify(user))
}

beforeEach(async () => {
  setActivePinia(createPinia())
  Object.defineProperty(navigator, 'clipboard', { configurable: true, value: undefined })
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.useRealTimers()
})

async function mountLayout(path = '/stats') {
  router = createAppRouter({ history: createMemoryHistory() })
  // The layout is under test, not the pages: leaf routes render an empty stand-in so that no page loads its data.
  for (const record of router.getRoutes()) {
    if (record.children.length === 0 && record.components) record.components.default = PageStandIn
  }
  await router.push(path)
  wrapper = mount(Root, { global: { plugins: [router] }, attachTo: document.body })
  await vi.waitFor(() => expect(wrapper!.find('.main-layout').exists()).toBe(true), SLOW)
  await flushPromises()
  return wrapper
}

function unreadCount(count: number | undefined, calls: { n: number } = { n: 0 }) {
  server.use(
    http.get(at('/api/mobile/notifications/unread-count'), () => {
      calls.n++
      return HttpResponse.json({ data: count === undefined ? {} : { count } })
    }),
  )
  return calls
}

describe('sidebar', () => {
  it.each([
    [false, false],
    [true, true],
  ])('is_admin=%s shows the review entry: %s', async (isAdmin, shown) => {
    signIn({ id: 1, name: '墨小巢', is_admin: isAdmin, is_author: true })
    unreadCount(0)
    const w = await mountLayout()
    const labels = w.findAll('.nav-entry').map((e) => e.text())
    expect(labels.includes('反馈审核')).toBe(shown)
    expect(labels.slice(0, 3)).toEqual(['书架', '创作', 'AI 大纲'])
    expect(labels.at(-1)).toBe('关于')
  })

  it('marks the entry of the current route family active', async () => {
    signIn({ id: 1, name: '墨小巢' })
    unreadCount(0)
    const w = await mountLayout('/practice/topics/5')
    expect(w.find('.nav-entry.active').text()).toBe('练笔')
    await w.findAll('.nav-entry').find((e) => e.text() === '剧本工坊')!.trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.fullPath).toBe('/script/0')
    expect(w.find('.nav-entry.active').text()).toBe('剧本工坊')
  })

  it('shows the user block with the name initial, the author tag and the bell only with a user', async () => {
    signIn({ id: 1, name: '墨小巢', avatar: '', is_author: true })
    unreadCount(0)
    const w = await mountLayout()
    expect(w.find('.user-avatar-fallback').text()).toBe('墨')
    expect(w.find('.user-role').text()).toBe('作家')
    expect(w.find('.notification-bell').exists()).toBe(true)
    w.unmount()
    wrapper = null
    localStorage.removeItem(STORAGE_KEYS.user)
    setActivePinia(createPinia())
    const w2 = await mountLayout()
    expect(w2.find('.sidebar-user').exists()).toBe(false)
    expect(w2.find('.notification-bell').exists()).toBe(false)
  })

  it('the theme button names the other mode', async () => {
    signIn({ id: 1, name: '墨小巢' })
    unreadCount(0)
    const w = await mountLayout()
    expect(w.find('.theme-button').text()).toBe('深色模式')
    await w.find('.theme-button').trigger('click')
    expect(w.find('.theme-button').text()).toBe('浅色模式')
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark')
  })

  it('sign-out revokes the token and goes to the sign-in page', async () => {
    signIn({ id: 1, name: '墨小巢' })
    unreadCount(0)
    let revoked = 0
    server.use(http.delete(at('/api/v1/authorizations/current'), () => (revoked++, new HttpResponse(null, { status: 204 }))))
    const w = await mountLayout()
    await w.find('.logout-button').trigger('click')
    await flushPromises()
    await vi.waitFor(() => expect(router.currentRoute.value.name).toBe('login'), SLOW)
    expect(revoked).toBe(1)
    expect(localStorage.getItem(STORAGE_KEYS.token)).toBeNull()
  })

  it('hides the sidebar in focus mode and offers the way back', async () => {
    signIn({ id: 1, name: '墨小巢' })
    unreadCount(0)
    const w = await mountLayout()
    const ui = useUiStore()
    ui.toggleFocus()
    await flushPromises()
    expect(w.find('.app-sidebar').isVisible()).toBe(false)
    const exit = w.find('.focus-exit')
    expect(exit.text()).toMatch(/^(⌘|Ctrl) \+ \\ 退出聚焦$/)
    await exit.trigger('click')
    expect(ui.focusMode).toBe(false)
  })
})

describe('notification bell', () => {
  beforeEach(() => signIn({ id: 1, name: '墨小巢' }))

  it.each([
    [0, ''],
    [7, '7'],
    [100, '99+'],
    [undefined, ''],
  ])('unread count %s shows badge "%s"', async (count, badge) => {
    unreadCount(count)
    const w = await mountLayout()
    const el = w.find('.bell-badge')
    expect(el.exists() ? el.text() : '').toBe(badge)
  })

  it('polls the count every 60 seconds until unmounted', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] })
    const calls = unreadCount(1)
    const w = await mountLayout()
    expect(calls.n).toBe(1)
    await vi.advanceTimersByTimeAsync(60000)
    await flushPromises()
    expect(calls.n).toBe(2)
    w.unmount()
    wrapper = null
    await vi.advanceTimersByTimeAsync(120000)
    expect(calls.n).toBe(2)
  })

  async function openPanel() {
    server.use(
      http.get(at('/api/mobile/notifications'), ({ request }) => {
        expect(new URL(request.url).searchParams.get('limit')).toBe('20')
        return HttpResponse.json({ data: { items: structuredClone(notifications), unread_count: 2 } })
      }),
    )
    const w = await mountLayout()
    await w.find('.bell-button').trigger('click')
    await flushPromises()
    return w
  }

  it('lists the latest notifications with type icons and unread dots', async () => {
    unreadCount(2)
    const w = await openPanel()
    const items = w.findAll('.bell-item')
    expect(items.map((i) => i.find('.bell-item-title').text())).toEqual(['欢迎', '好友请求', '别的'])
    expect(items.map((i) => i.find('.bell-item-dot').exists())).toEqual([true, true, false])
    expect(items[0].find('.bell-item-body').text()).toBe('先去书架看看')
    expect(items[1].find('.bell-item-body').exists()).toBe(false)
  })

  it('"全部已读" marks everything read and clears the badge', async () => {
    unreadCount(2)
    let readAll = 0
    server.use(http.post(at('/api/mobile/notifications/read-all'), () => (readAll++, HttpResponse.json({ data: null }))))
    const w = await openPanel()
    expect(w.find('.bell-badge').text()).toBe('2')
    const button = w.findAll('.bell-link').find((b) => b.text() === '全部已读')!
    await button.trigger('click')
    await flushPromises()
    expect(readAll).toBe(1)
    expect(w.find('.bell-badge').exists()).toBe(false)
    expect(w.findAll('.bell-item-dot')).toHaveLength(0)
    expect(w.findAll('.bell-link').map((b) => b.text())).toEqual(['查看全部'])
  })

  it.each([
    // The link's id fills the route's own parameter (`topicId`), not a parameter named `id`.
    [0, 'practiceTopic', { topicId: '42' }, { from: 'notice' }, 1],
    [1, 'stats', {}, {}, 1],
  ])('clicking item %i marks it read and opens %s', async (index, name, params, query, left) => {
    unreadCount(2)
    const marked: string[] = []
    server.use(
      http.post(at('/api/mobile/notifications/:id/read'), ({ params: p }) => {
        marked.push(String(p.id))
        return HttpResponse.json({ data: { unread_count: left } })
      }),
    )
    const w = await openPanel()
    await w.findAll('.bell-item')[index].trigger('click')
    await flushPromises()
    await vi.waitFor(() => expect(router.currentRoute.value.name).toBe(name), SLOW)
    expect(router.currentRoute.value.params).toEqual(params)
    expect(router.currentRoute.value.query).toEqual(query)
    expect(marked).toEqual([String(notifications[index].id)])
    expect(w.find('.bell-panel').exists()).toBe(false)
    expect(w.find('.bell-badge').text()).toBe(String(left))
  })

  it('a read item without link only closes the panel; an unknown route name is ignored', async () => {
    unreadCount(0)
    server.use(
      http.get(at('/api/mobile/notifications'), () =>
        HttpResponse.json({
          data: {
            items: [
              { id: 5, type: 'system', title: '旧消息', created_at_relative: '昨天', read: true },
              { id: 6, type: 'system', title: '坏链接', created_at_relative: '昨天', read: true, link: 'noSuchPage:1' },
            ],
            unread_count: 0,
          },
        }),
      ),
    )
    const w = await mountLayout()
    await w.find('.bell-button').trigger('click')
    await flushPromises()
    await w.findAll('.bell-item')[0].trigger('click') // no mark-read request: none is mocked
    await flushPromises()
    expect(w.find('.bell-panel').exists()).toBe(false)
    expect(router.currentRoute.value.name).toBe('stats')
    await w.find('.bell-button').trigger('click')
    await flushPromises()
    await w.findAll('.bell-item')[1].trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.name).toBe('stats')
  })

  it('shows the empty state and "查看全部" goes to the notification centre', async () => {
    unreadCount(0)
    server.use(http.get(at('/api/mobile/notifications'), () => HttpResponse.json({ data: {} })))
    const w = await mountLayout()
    await w.find('.bell-button').trigger('click')
    await flushPromises()
    expect(w.find('.bell-empty').text()).toContain('暂无新消息')
    await w.findAll('.bell-link').find((b) => b.text() === '查看全部')!.trigger('click')
    await vi.waitFor(() => expect(router.currentRoute.value.name).toBe('notifications'), SLOW)
    expect(w.find('.bell-panel').exists()).toBe(false)
  })

  it('a click outside closes the panel', async () => {
    unreadCount(0)
    server.use(http.get(at('/api/mobile/notifications'), () => HttpResponse.json({ data: { items: [], unread_count: 0 } })))
    const w = await mountLayout()
    await w.find('.bell-button').trigger('click')
    await flushPromises()
    expect(w.find('.bell-panel').exists()).toBe(true)
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    await flushPromises()
    expect(w.find('.bell-panel').exists()).toBe(false)
  })
})
