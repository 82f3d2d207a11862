import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createMemoryHistory, createRouter } from 'vue-router'
import { http, HttpResponse } from 'msw'
import { useMockService } from '@/test/msw'
import PracticeWritePage from './PracticeWritePage.vue'

const server = useMockService()
afterEach(() => {
  document.body.innerHTML = ''
  localStorage.clear()
  vi.useRealTimers()
})

const PROMPT = '{"scene":"夜市","words":["灯笼","脚步","回声"]}'

async function mountAt(path: string) {
  const blank = { render: () => null }
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/practice/write/:practiceId', name: 'practiceWrite', component: PracticeWritePage, props: true },
      { path: '/practice/topics/:topicId', name: 'practiceTopic', component: blank },
    ],
  })
  await router.push(path)
  const wrapper = mount({ template: '<RouterView />' }, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  return { router, wrapper }
}

function activeHandler() {
  return http.get('*/api/mobile/practices/types/scene/active', () =>
    HttpResponse.json({ data: { practice_info: { name: '场景', url: 'scene' }, practice: { id: 7, title: '夜市', content: PROMPT } } }),
  )
}

describe('PracticeWritePage', () => {
  it('without a practice id it loads nothing and keeps showing 加载中…', async () => {
    await mountAt('/practice/write/0')
    expect(document.body.textContent).toContain('加载中…')
  })

  it('restores the draft, saves a second after typing, and a submission leaves no draft behind', async () => {
    localStorage.setItem('practice-draft:7:12', JSON.stringify({ title: '旧标题', body: '旧正文' }))
    let submitted: unknown
    server.use(
      activeHandler(),
      http.get('*/api/mobile/practices/questions/12', () =>
        HttpResponse.json({ data: { question: { id: 12, content: '写一个站台', hint: '先写声音' } } }),
      ),
      http.post('*/api/mobile/practices/7/submit', async ({ request }) => {
        submitted = await request.json()
        return HttpResponse.json({ data: { topic: { id: 55 } } })
      }),
    )
    const { router } = await mountAt('/practice/write/7?question_id=12&type=scene')
    const text = document.body.textContent ?? ''
    expect(text).toContain('已恢复上次草稿')
    expect(text).toContain('写一个站台')
    expect(text).toContain('先写声音')
    expect(document.querySelector<HTMLInputElement>('[data-test="title"] input')!.value).toBe('旧标题')

    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const area = document.querySelector<HTMLTextAreaElement>('[data-test="body"] textarea')!
    const body = `  ${'灯笼'.repeat(15)}  `
    area.value = body
    area.dispatchEvent(new Event('input'))
    await flushPromises()
    expect(document.querySelector('[data-test="count"]')!.textContent).toBe('30 字')
    expect(JSON.parse(localStorage.getItem('practice-draft:7:12')!).body).toBe('旧正文')
    vi.advanceTimersByTime(1000)
    await flushPromises()
    expect(JSON.parse(localStorage.getItem('practice-draft:7:12')!)).toEqual({ title: '旧标题', body })
    expect(document.querySelector('[data-test="draft-status"]')!.textContent).toMatch(/^草稿已存 · \d\d:\d\d$/)

    // An edit still pending when the submission succeeds must not bring the draft back.
    area.value = `${body}。`
    area.dispatchEvent(new Event('input'))
    await flushPromises()
    vi.useRealTimers()
    document.querySelector<HTMLButtonElement>('[data-test="submit"]')!.click()
    await flushPromises()
    await vi.waitFor(() => expect(router.currentRoute.value.name).toBe('practiceTopic'))
    expect(router.currentRoute.value.params.topicId).toBe('55')
    expect(submitted).toEqual({ title: '旧标题', body: `${'灯笼'.repeat(15)}  。`, question_id: 12 })
    await new Promise((r) => setTimeout(r, 1100))
    expect(localStorage.getItem('practice-draft:7:12')).toBeNull()
  })

  it('a question id with a letter is ignored and the draft key ends in na; a failed submission keeps the draft', async () => {
    localStorage.setItem('practice-draft:7:na', JSON.stringify({ title: '标题', body: '字'.repeat(30) }))
    server.use(
      activeHandler(),
      http.post('*/api/mobile/practices/7/submit', () => HttpResponse.json({ message: '本期练习已截止' }, { status: 422 })),
    )
    const { router } = await mountAt('/practice/write/7?question_id=12a&type=scene')
    expect(document.body.textContent).toContain('已恢复上次草稿')
    expect(document.body.textContent).toContain('夜市')
    document.querySelector<HTMLButtonElement>('[data-test="submit"]')!.click()
    await flushPromises()
    expect(router.currentRoute.value.name).toBe('practiceWrite')
    expect(localStorage.getItem('practice-draft:7:na')).not.toBeNull()
  })

  it('a link to another question or practice loads it with its own draft, and the draft left behind keeps its text', async () => {
    localStorage.setItem('practice-draft:7:12', JSON.stringify({ title: '站台', body: '第一题的草稿' }))
    localStorage.setItem('practice-draft:8:na', JSON.stringify({ title: '另一篇', body: '另一期的草稿' }))
    server.use(
      activeHandler(),
      http.get('*/api/mobile/practices/types/freedom/active', () =>
        HttpResponse.json({ data: { practice_info: { name: '自由', url: 'freedom' }, practice: { id: 8, title: '自由写', content: '随便写' } } }),
      ),
      http.get('*/api/mobile/practices/questions/:id', ({ params }) =>
        HttpResponse.json({ data: { question: { id: Number(params.id), content: `第 ${params.id} 题` } } }),
      ),
    )
    const { router } = await mountAt('/practice/write/7?question_id=12&type=scene')
    const titleBox = () => document.querySelector<HTMLInputElement>('[data-test="title"] input')!
    const bodyBox = () => document.querySelector<HTMLTextAreaElement>('[data-test="body"] textarea')!
    const type = async (text: string) => {
      bodyBox().value = text
      bodyBox().dispatchEvent(new Event('input'))
      await flushPromises()
    }
    await type('第一题的草稿，改了一点')

    // Another question of the same practice: the pending edit goes to the first question's draft.
    await router.push('/practice/write/7?question_id=13&type=scene')
    await vi.waitFor(() => expect(document.body.textContent).toContain('第 13 题'))
    expect(bodyBox().value).toBe('')
    expect(titleBox().value).toBe('')
    expect(JSON.parse(localStorage.getItem('practice-draft:7:12')!).body).toBe('第一题的草稿，改了一点')

    // Another practice: its own prompt and draft; typing there writes only its own draft.
    await router.push('/practice/write/8')
    await vi.waitFor(() => expect(document.body.textContent).toContain('随便写'))
    expect(document.body.textContent).toContain('已恢复上次草稿')
    expect(bodyBox().value).toBe('另一期的草稿')
    await type('另一期的草稿，接着写')
    await router.push('/practice/write/7?question_id=12&type=scene')
    await vi.waitFor(() => expect(bodyBox().value).toBe('第一题的草稿，改了一点'))
    expect(JSON.parse(localStorage.getItem('practice-draft:8:na')!).body).toBe('另一期的草稿，接着写')
    expect(localStorage.getItem('practice-draft:7:13')).toBeNull()
  })
})
