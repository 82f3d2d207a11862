import { describe, expect, it, vi } from 'vitest'
import { createMemoryHistory } from 'vue-router'
import { createAppRouter, routes } from './router'
import { STORAGE_KEYS } from './http'

// Navigations load the real (lazily imported) pages; the first ones compile them.
vi.setConfig({ testTimeout: 30000 })

function routerAt() {
  return createAppRouter({ history: createMemoryHistory() })
}

describe('route guard', () => {
  it.each([
    ['editor of book 5 without a token', null, '/editor/5', 'login', {}],
    ['workspace without a token', null, '/workspace', 'login', {}],
    ['overlay without a token', null, '/overlay/12', 'login', {}],
    ['login with a token', 'tok', '/login', 'workspace', {}],
    ['root with a token', 'tok', '/', 'workspace', {}],
    ['editor with a token', 'tok', '/editor/5/9', 'editor', { bookId: '5', chapterId: '9' }],
    ['overlay with a token', 'tok', '/overlay/12', 'overlay', { id: '12' }],
    ['login without a token', null, '/login', 'login', {}],
    ['unknown path with a token', 'tok', '/no/such/page', 'workspace', {}],
  ])('%s', async (_label, token, path, expectedName, expectedParams) => {
    if (token) localStorage.setItem(STORAGE_KEYS.token, token)
    const router = routerAt()
    await router.push(path)
    expect(router.currentRoute.value.name).toBe(expectedName)
    expect(router.currentRoute.value.params).toMatchObject(expectedParams)
  })

  it('reads the token from storage at each navigation (the other window may sign in)', async () => {
    const router = routerAt()
    await router.push('/overlay/0')
    expect(router.currentRoute.value.name).toBe('login')
    localStorage.setItem(STORAGE_KEYS.token, 'written-by-main')
    await router.push('/overlay/12')
    expect(router.currentRoute.value.name).toBe('overlay')
    expect(router.currentRoute.value.params.id).toBe('12')
  })

  it('after the token is removed the next navigation lands on login', async () => {
    localStorage.setItem(STORAGE_KEYS.token, 'tok')
    const router = routerAt()
    await router.push('/stats')
    expect(router.currentRoute.value.name).toBe('stats')
    localStorage.removeItem(STORAGE_KEYS.token)
    await router.push('/leaderboard')
    expect(router.currentRoute.value.name).toBe('login')
  })

  it.each([
    ['an administrator', { id: 1, name: 'a', is_admin: true }, 'feedbackAdmin'],
    ['a writer', { id: 2, name: 'w', is_admin: false }, 'workspace'],
    ['a writer without the flag', { id: 3, name: 'w' }, 'workspace'],
  ])('the review desk for %s', async (_label, user, expectedName) => {
    localStorage.setItem(STORAGE_KEYS.token, 'tok')
    localStorage.setItem(STORAGE_KEYS.user, JSON.stringify(user))
    const router = routerAt()
    await router.push('/admin/feedback')
    expect(router.currentRoute.value.name).toBe(expectedName)
  })

  it('runs the before-guard hook ahead of every decision', async () => {
    let calls = 0
    const router = createAppRouter({ history: createMemoryHistory(), beforeGuard: () => calls++ })
    await router.push('/login')
    await router.push('/about')
    expect(calls).toBe(2)
  })
})

describe('route table', () => {
  const names = [
    'login', 'overlay', 'workspace', 'create', 'aiOpenBook', 'outlineList', 'outlineDetail', 'feedback', 'feedbackAdmin',
    'editor', 'notebook', 'customNotebook', 'room', 'roomDetail', 'announcements', 'stats', 'leaderboard', 'profile',
    'about', 'notifications', 'aiBot', 'trash', 'worldbuildHub', 'worldbuild', 'storyboard', 'scriptHub', 'script',
    'friends', 'practice', 'practiceType', 'practiceWrite', 'practiceTopic', 'practiceMy', 'practiceChallenges',
  ]

  it('every named route is present and loads its page lazily', () => {
    const router = routerAt()
    for (const name of names) {
      expect(router.hasRoute(name), name).toBe(true)
      const record = router.getRoutes().find((r) => r.name === name)!
      const component = record.components?.default
      expect(typeof component, name).toBe('function')
    }
    expect(routes.find((r) => r.path === '/' && 'redirect' in r)).toBeTruthy()
  })

  it.each([
    ['practiceMy', {}, '/practice/my'],
    ['practiceTopic', { topicId: '42' }, '/practice/topics/42'],
    ['scriptHub', { bookId: '0' }, '/script/0'],
    ['notebook', {}, '/notebook'],
    ['storyboard', { bookId: '1', chapterId: '2' }, '/manju/1/2'],
    ['feedbackAdmin', {}, '/admin/feedback'],
  ])('%s resolves to its path', (name, params, path) => {
    expect(routerAt().resolve({ name, params }).path).toBe(path)
  })
})
