import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createMemoryHistory, createRouter } from 'vue-router'
import { http, HttpResponse, delay } from 'msw'
import { useMockService } from '@/test/msw'
import PracticeTypePage from './PracticeTypePage.vue'
import PracticeHubPage from './PracticeHubPage.vue'

const server = useMockService()
let wrapper: VueWrapper | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
})

const blank = { render: () => null }

async function mountRoute(path: string) {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/practice', name: 'practice', component: PracticeHubPage },
      { path: '/practice/types/:url', name: 'practiceType', component: PracticeTypePage, props: true },
      { path: '/practice/write/:practiceId', name: 'practiceWrite', component: blank, props: true },
      { path: '/practice/topics/:topicId', name: 'practiceTopic', component: blank, props: true },
      { path: '/practice/my', name: 'practiceMy', component: blank },
      { path: '/practice/challenges', name: 'practiceChallenges', component: blank },
    ],
  })
  await router.push(path)
  wrapper = mount({ template: '<RouterView />' }, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  return router
}

describe('PracticeTypePage', () => {
  it('loads active, then topics with leaderboard, then history with questions; again when the type changes', async () => {
    const events: string[] = []
    const step = (name: string, data: unknown) => async () => {
      events.push(`start ${name}`)
      await delay(20)
      events.push(`end ${name}`)
      return HttpResponse.json({ data })
    }
    server.use(
      http.get('*/api/mobile/practices/types/:url/active', ({ params }) =>
        step(`active ${String(params.url)}`, { practice_info: { name: String(params.url) }, practice: { id: 3, title: '本期' } })(),
      ),
      http.get('*/api/mobile/practices/3/topics', step('topics', { items: [] })),
      http.get('*/api/mobile/practices/3/leaderboard', step('leaderboard', [{ rank: 4, user: null, topic_title: 'x', total_score: 80 }])),
      http.get('*/api/mobile/practices/types/:url/history', step('history', [])),
      http.get('*/api/mobile/practices/types/:url/questions', step('questions', { items: [] })),
    )
    const router = await mountRoute('/practice/types/scene')
    await vi.waitFor(() => expect(events).toContain('end questions'))
    await vi.waitFor(() => expect(events).toContain('end history'))
    await flushPromises()
    expect(events.slice(0, 2)).toEqual(['start active scene', 'end active scene'])
    expect(new Set(events.slice(2, 4))).toEqual(new Set(['start topics', 'start leaderboard']))
    expect(events.indexOf('start history')).toBeGreaterThan(Math.max(events.indexOf('end topics'), events.indexOf('end leaderboard')))
    expect(events.indexOf('start questions')).toBeLessThan(events.indexOf('end history'))
    expect(wrapper!.text()).toContain('还没有作品，第一个写完的就是榜首')

    events.length = 0
    await router.push('/practice/types/poem')
    await vi.waitFor(() => expect(events).toContain('end questions'))
    await vi.waitFor(() => expect(events).toContain('end history'))
    await flushPromises()
    expect(events[0]).toBe('start active poem')
    expect(wrapper!.text()).toContain('poem')
  })

  it('a failed active call shows the service message', async () => {
    server.use(
      http.get('*/api/mobile/practices/types/nope/active', () => HttpResponse.json({ message: '练笔类型不存在' }, { status: 404 })),
    )
    await mountRoute('/practice/types/nope')
    expect(wrapper!.text()).toContain('加载失败：练笔类型不存在')
  })
})

describe('PracticeHubPage', () => {
  it('each failed load counts as empty; a banner that failed once shows the glyph for the rest of the page', async () => {
    server.use(
      http.get('*/api/mobile/practices/types', () =>
        HttpResponse.json({
          data: [
            { id: 1, url: 'poem', name: '诗', banner: 'http://img.test/broken.png', description: '描'.repeat(45), need_level: 3 },
            { id: 2, url: 'odd', name: '怪', banner: 'http://img.test/broken.png', description: '短' },
          ],
        }),
      ),
      http.get('*/api/mobile/practices/recommendations', () => HttpResponse.json({ message: '坏了' }, { status: 500 })),
      http.get('*/api/mobile/practices/daily', () => HttpResponse.error()),
    )
    await mountRoute('/practice')
    const text = wrapper!.text()
    expect(text).not.toContain('为你推荐')
    expect(wrapper!.find('[data-test="daily-card"]').exists()).toBe(false)
    expect(text).toContain('Lv.3+')
    expect(text).toContain('描'.repeat(45))
    const images = wrapper!.findAll('img.type-banner')
    expect(images).toHaveLength(2)
    await images[0].trigger('error')
    expect(wrapper!.findAll('img.type-banner')).toHaveLength(0)
    expect(wrapper!.findAll('.type-glyph').map((g) => g.text())).toEqual(['诗', '题'])
  })
})
