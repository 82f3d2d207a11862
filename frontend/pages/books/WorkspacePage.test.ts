import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import { http, HttpResponse } from 'msw'
import { ok, useMockService } from '@/test/msw'
import { toast } from '@/core/feedback'
import WorkspacePage from './WorkspacePage.vue'
import CreateHubPage from './CreateHubPage.vue'

const server = useMockService()
afterEach(() => {
  document.body.innerHTML = ''
})

function pageHandlers(books: unknown[] = [], inviteStatus: unknown = undefined) {
  return [
    http.get('*/api/mobile/notebook/my/books', () => ok({ items: books })),
    http.get('*/api/mobile/industry/announcements', () => ok({ items: [] })),
    http.get('*/api/mobile/daily/quote', () => ok(null)),
    http.get('*/api/mobile/daily/challenge', () => ok(null)),
    http.get('*/api/mobile/me/profile', () => ok({ user: { id: 1, name: '青禾', daily_word_goal: 2000 } })),
    http.get('*/api/mobile/me/writing-activity', () => ok({ series: [] })),
    http.get('*/api/mobile/invite/me', () => ok({ summary: null, recent: [], inviter_status: inviteStatus })),
  ]
}

function makeRouter() {
  const blank = { render: () => null }
  return createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/', name: 'workspace', component: blank },
      { path: '/editor/:bookId/:chapterId?', name: 'editor', component: blank },
      { path: '/custom-notebook/:id', name: 'customNotebook', component: blank },
      { path: '/:rest(.*)*', name: 'other', component: blank },
    ],
  })
}

async function mountPage(component: typeof WorkspacePage | typeof CreateHubPage) {
  const router = makeRouter()
  await router.push('/')
  const wrapper = mount(component, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  await flushPromises()
  return { wrapper, router }
}

function button(text: string): HTMLButtonElement {
  const b = Array.from(document.body.querySelectorAll('button')).find((el) => el.textContent?.trim() === text)
  if (!b) throw new Error(`no button ${text}`)
  return b as HTMLButtonElement
}

beforeEach(() => {
  setActivePinia(createPinia())
})

describe('WorkspacePage', () => {
  it('greets a writer without books with the first-book card and zero totals', async () => {
    localStorage.setItem('inkden_invite_banner_shown', '1')
    server.use(...pageHandlers())
    const { wrapper } = await mountPage(WorkspacePage)
    expect(wrapper.find('.hero-line').text()).toBe('从一个故事开始 · 你的作家职业空间')
    expect(wrapper.find('.continue-card').text()).toContain('开始你的第一部作品')
    expect(wrapper.find('.total-words').text()).toBe('0')
    expect(wrapper.find('.goal-figures').text()).toContain('目标 2000')
    wrapper.unmount()
  })

  it('continues the first book when none has a time, and sums totals', async () => {
    localStorage.setItem('inkden_invite_banner_shown', '1')
    server.use(
      ...pageHandlers([
        { id: 1, name: '甲', words_count: 6000, stats: { plot_points: 3, entities: 2 } },
        { id: 2, name: '乙', words_count: 6000, stats: { plot_points: 1 } },
      ]),
    )
    const { wrapper } = await mountPage(WorkspacePage)
    expect(wrapper.find('.continue-name').text()).toBe('甲')
    expect(wrapper.find('.total-words').text()).toBe('1.2 万')
    expect(wrapper.findAll('.figure-value').map((f) => f.text())).toEqual(['1.2 万', '2', '4', '2'])
    wrapper.unmount()
  })

  it('saves a goal above the limit as 50,000', async () => {
    localStorage.setItem('inkden_invite_banner_shown', '1')
    let sent: unknown = null
    server.use(
      ...pageHandlers(),
      http.patch('*/api/mobile/me/profile', async ({ request }) => {
        sent = await request.json()
        return ok({ user: { id: 1, name: '青禾', daily_word_goal: 50000 } })
      }),
    )
    const success = vi.spyOn(toast, 'success')
    const { wrapper } = await mountPage(WorkspacePage)
    button('设置目标').click()
    await flushPromises()
    const input = document.body.querySelector<HTMLInputElement>('input.goal-input')!
    input.value = '80000'
    input.dispatchEvent(new Event('input'))
    await flushPromises()
    button('保存').click()
    await flushPromises()
    expect(sent).toEqual({ daily_word_goal: 50000 })
    expect(success).toHaveBeenCalledWith('已更新今日目标')
    expect(wrapper.find('.goal-figures').text()).toContain('目标 50000')
    wrapper.unmount()
  })

  it.each([
    ['marks the prompt done when the writer already has an inviter', { has_inviter: true, within_reward_window: true }],
    ['marks the prompt done outside the reward window', { has_inviter: false, within_reward_window: false }],
    ['marks the prompt done without a status', undefined],
  ])('%s', async (_label, status) => {
    server.use(...pageHandlers([], status))
    const { wrapper } = await mountPage(WorkspacePage)
    expect(localStorage.getItem('inkden_invite_banner_shown')).toBe('1')
    expect(document.body.textContent).not.toContain('有人邀请你来了吗？')
    wrapper.unmount()
  })

  it('checks the code form, then sends it upper-cased', async () => {
    let claimed: unknown = null
    server.use(
      ...pageHandlers([], { has_inviter: false, within_reward_window: true, days_remaining_for_reward: 5 }),
      http.post('*/api/mobile/invite/claim', async ({ request }) => {
        claimed = await request.json()
        return ok(null)
      }),
    )
    const warning = vi.spyOn(toast, 'warning')
    const { wrapper } = await mountPage(WorkspacePage)
    await flushPromises()
    expect(document.body.textContent).toContain('有人邀请你来了吗？')
    expect(document.body.textContent).toContain('还有 5 天领奖窗口')
    // Form controls do not inherit text-transform, so the transform sits on the <input> itself.
    expect(document.body.querySelector<HTMLInputElement>('.invite-code-input input')!.style.textTransform).toBe('uppercase')
    const type = async (value: string) => {
      const input = document.body.querySelector<HTMLInputElement>('.invite-code-input input')!
      input.value = value
      input.dispatchEvent(new Event('input'))
      await flushPromises()
    }
    await type('ab-12')
    button('绑定').click()
    await flushPromises()
    expect(warning).toHaveBeenCalledWith('邀请码格式不对')
    expect(claimed).toBeNull()
    expect(localStorage.getItem('inkden_invite_banner_shown')).toBeNull()
    await type(' ab12 ')
    button('绑定').click()
    await flushPromises()
    expect(claimed).toEqual({ invite_code: 'AB12' })
    expect(localStorage.getItem('inkden_invite_banner_shown')).toBe('1')
    wrapper.unmount()
  })
})

describe('CreateHubPage', () => {
  it('loads the structures of the first five books only', async () => {
    const books = Array.from({ length: 7 }, (_, i) => ({ id: i + 1, name: `书${i + 1}` }))
    const asked: number[] = []
    server.use(
      http.get('*/api/mobile/notebook/my/books', () => ok({ items: books })),
      http.get('*/api/mobile/notebook/books/:id/structure', ({ params }) => {
        asked.push(Number(params.id))
        if (params.id === '2') return HttpResponse.json({ message: 'boom' }, { status: 500 })
        return ok({
          book: { name: '', words_count: 0 },
          volumes: [{ id: 0, name: '', chapters: [{ id: Number(params.id) * 10, name: `章${params.id}`, words_count: 1, updated_at: `2025-01-0${params.id}` }] }],
        })
      }),
    )
    const { wrapper } = await mountPage(CreateHubPage)
    expect(asked.sort()).toEqual([1, 2, 3, 4, 5])
    expect(wrapper.findAll('.recent-name').map((n) => n.text())).toEqual(['章5', '章4', '章3', '章1'])
    wrapper.unmount()
  })

  it('creates the 随笔 notebook only when none has that exact name', async () => {
    let notebooks = [{ id: 3, name: '随笔 草稿' }]
    const created: unknown[] = []
    server.use(
      http.get('*/api/mobile/notebook/my/books', () => ok({ items: [] })),
      http.get('*/api/mobile/custom-notebooks', () => ok({ items: notebooks })),
      http.post('*/api/mobile/custom-notebooks', async ({ request }) => {
        const body = await request.json()
        created.push(body)
        notebooks = [...notebooks, { id: 9, name: '随笔' }]
        return ok({ notebook: { id: 9, name: '随笔' } })
      }),
    )
    const { wrapper, router } = await mountPage(CreateHubPage)
    expect(wrapper.text()).toContain('还没有作品。点上方「新建书籍」开始第一部')
    const essays = wrapper.findAll('.hub-card').find((c) => c.text().includes('随笔'))!
    await essays.trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/custom-notebook/9')
    await essays.trigger('click')
    await flushPromises()
    expect(created).toEqual([{ name: '随笔', description: '短文 / 散文 / 不归属任何作品', color: '#FFA726' }])
    wrapper.unmount()
  })
})
