import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createMemoryHistory, createRouter } from 'vue-router'
import { createPinia, setActivePinia } from 'pinia'
import { http, HttpResponse } from 'msw'
import { useMockService } from '@/test/msw'
import { toast } from '@/core/feedback'
import { STORAGE_KEYS } from '@/core/storageKeys'
import TopicPage from './TopicPage.vue'

const server = useMockService()
const ME = 1
let wrapper: VueWrapper | null = null

beforeEach(() => {
  localStorage.setItem(STORAGE_KEYS.token, 'tok')
  localStorage.setItem(STORAGE_KEYS.user, JSON.stringify({ id: ME, name: '墨小巢' }))
  setActivePinia(createPinia())
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

function topic(authorId: number, total?: number) {
  return {
    id: 9,
    title: '夜市',
    body: '灯笼一盏一盏暗下去。',
    user: { id: authorId, name: authorId === ME ? '墨小巢' : '柏舟' },
    score_summary: total === undefined ? null : { total_score: total },
    created_at: new Date().toISOString(),
    likes_count: 0,
    liked: false,
    collected: false,
  }
}

async function open(authorId: number, total?: number) {
  server.use(
    http.get('*/api/mobile/practices/topics/9', () =>
      HttpResponse.json({ data: { topic: topic(authorId, total), practice_info: { name: '场景', url: 'scene' } } }),
    ),
    http.get('*/api/mobile/practices/topics/9/comments', () => HttpResponse.json({ data: { items: [] } })),
  )
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [{ path: '/practice/topics/:topicId', name: 'practiceTopic', component: TopicPage, props: true }],
  })
  await router.push('/practice/topics/9')
  wrapper = mount({ template: '<RouterView />' }, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  return wrapper
}

describe('TopicPage', () => {
  it.each([
    ['author, unscored', ME, undefined, { score: true, guidance: true, badge: '扣 5 积分', start: true }],
    ['author, scored', ME, 81.5, { score: true, guidance: true, badge: '扣 5 积分', start: false }],
    ['other, unscored', 2, undefined, { score: false, guidance: false, badge: null, start: false }],
    ['other, scored', 2, 81.5, { score: true, guidance: false, badge: '作者已评分', start: false }],
  ])('%s', async (_name, author, total, expected) => {
    const w = await open(author, total)
    const card = w.find('[data-test="score-card"]')
    expect(card.exists()).toBe(expected.score)
    expect(w.find('[data-test="guidance-card"]').exists()).toBe(expected.guidance)
    expect(w.find('[data-test="start-score"]').exists()).toBe(expected.start)
    if (expected.badge) expect(card.text()).toContain(expected.badge)
    if (total !== undefined) {
      expect(w.find('[data-test="total-score"]').text()).toBe('81.5')
      expect(w.find('[data-test="breakdown"]').exists()).toBe(false)
    }
  })

  it('a refused score is a toast with the service message and leaves the card as it was', async () => {
    const error = vi.spyOn(toast, 'error').mockImplementation(() => ({}) as never)
    const w = await open(ME)
    server.use(
      http.post('*/api/mobile/practices/topics/9/score', () =>
        HttpResponse.json({ message: '积分不足：需要 5 积分，当前仅有 4 积分' }, { status: 402 }),
      ),
    )
    await w.find('[data-test="start-score"]').trigger('click')
    await flushPromises()
    expect(error).toHaveBeenCalledWith('评分失败：积分不足：需要 5 积分，当前仅有 4 积分')
    expect(w.find('[data-test="start-score"]').exists()).toBe(true)
  })

  it('a missing topic says so', async () => {
    server.use(
      http.get('*/api/mobile/practices/topics/9', () => HttpResponse.json({ data: { topic: null, practice_info: null } })),
    )
    const router = createRouter({
      history: createMemoryHistory(),
      routes: [{ path: '/practice/topics/:topicId', name: 'practiceTopic', component: TopicPage, props: true }],
    })
    await router.push('/practice/topics/9')
    wrapper = mount({ template: '<RouterView />' }, { global: { plugins: [router] }, attachTo: document.body })
    await flushPromises()
    expect(wrapper.text()).toContain('作品不存在或已删除')
  })
})
