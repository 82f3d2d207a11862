import { afterEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'

const opener = vi.hoisted(() => ({ opened: [] as string[], fail: false }))
vi.mock('./host', () => ({
  host: {
    opener: {
      openUrl: async (url: string) => {
        if (opener.fail) throw new Error('not allowed')
        opener.opened.push(url)
        return null
      },
    },
  },
}))

import { toast } from './feedback'
import { normaliseExternalAddress, openExternal, parseInAppLink, resolveInAppLink } from './links'

afterEach(() => {
  opener.opened = []
  opener.fail = false
})

describe('in-app notification links', () => {
  it.each([
    ['roomDetail:42?tab=chat', { name: 'roomDetail', params: { id: '42' }, query: { tab: 'chat' } }],
    ['stats', { name: 'stats', params: {}, query: {} }],
    ['practiceTopic:42?from=notice', { name: 'practiceTopic', params: { id: '42' }, query: { from: 'notice' } }],
    ['friends', { name: 'friends', params: {}, query: {} }],
    ['notifications?a=1&flag&b=', { name: 'notifications', params: {}, query: { a: '1', flag: '', b: '' } }],
    ['x:7?q=a%20b', { name: 'x', params: { id: '7' }, query: { q: 'a%20b' } }],
    ['outlineDetail:', { name: 'outlineDetail', params: { id: '' }, query: {} }],
  ])('%s', (link, expected) => {
    expect(parseInAppLink(link)).toEqual(expected)
  })
})

describe('resolveInAppLink', () => {
  const blank = { render: () => null }
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/friends', name: 'friends', component: blank },
      { path: '/practice/topics/:topicId', name: 'practiceTopic', component: blank },
      { path: '/room/:id', name: 'roomDetail', component: blank },
    ],
  })

  it.each([
    ['practiceTopic:42?from=notice', { name: 'practiceTopic', params: { topicId: '42' }, query: { from: 'notice' } }, '/practice/topics/42?from=notice'],
    ['friends', { name: 'friends', params: {}, query: {} }, '/friends'],
    ['friends:9', { name: 'friends', params: {}, query: {} }, '/friends'],
    ['roomDetail:5?flag&tab=chat', { name: 'roomDetail', params: { id: '5' }, query: { flag: '', tab: 'chat' } }, '/room/5?flag=&tab=chat'],
  ])('%s opens the route with its own parameter', (link, location, href) => {
    const target = resolveInAppLink(router, link)
    expect(target).toEqual(location)
    expect(router.resolve(target!).fullPath).toBe(href)
  })

  it.each(['noSuchPage:1', 'practiceTopic', '', ':3'])('"%s" resolves to nothing', (link) => {
    expect(resolveInAppLink(router, link)).toBeNull()
  })
})

describe('external addresses', () => {
  const opts = { webOrigin: 'https://www.inkden.cn', localTestHost: 'inkden.test' }
  it.each([
    ['  www.example.com/a ', 'https://www.example.com/a'],
    ['HTTP://Example.com', 'HTTP://Example.com'],
    ['http://127.0.0.1:8000/topic/3?x=1', 'https://www.inkden.cn/topic/3?x=1'],
    ['http://127.0.0.1/a', 'https://www.inkden.cn/a'],
    ['127.0.0.1:8000/p', 'https://www.inkden.cn/p'],
    ['https://inkden.test/b#c', 'https://www.inkden.cn/b#c'],
    ['https://127.0.0.1.evil.example/x', 'https://127.0.0.1.evil.example/x'],
    ['https://evil.example/127.0.0.1', 'https://evil.example/127.0.0.1'],
    ['http://127.0.0.1@evil.example/', 'http://127.0.0.1@evil.example/'],
    ['https://sub.inkden.test/', 'https://sub.inkden.test/'],
  ])('%s → %s', (input, expected) => {
    expect(normaliseExternalAddress(input, opts)).toBe(expected)
  })

  it('opens through the platform opener', async () => {
    await openExternal('example.com/x')
    expect(opener.opened).toEqual(['https://example.com/x'])
  })

  it('copies the address when the opener fails, and names it when copying fails too', async () => {
    opener.fail = true
    const written: string[] = []
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: async (t: string) => void written.push(t) },
    })
    const success = vi.spyOn(toast, 'success').mockImplementation(() => ({}) as never)
    const warning = vi.spyOn(toast, 'warning').mockImplementation(() => ({}) as never)
    vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    await openExternal('https://example.com/a')
    expect(written).toEqual(['https://example.com/a'])
    expect(success).toHaveBeenCalledWith('已复制链接，可粘贴到浏览器打开')

    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: async () => Promise.reject(new Error('denied')) },
    })
    await openExternal('https://example.com/b')
    expect(warning).toHaveBeenCalledWith('无法打开链接，请手动访问：https://example.com/b')
  })
})
