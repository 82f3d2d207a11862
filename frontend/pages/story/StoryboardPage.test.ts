import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createMemoryHistory, createRouter } from 'vue-router'
import { http } from 'msw'
import { ok, useMockService } from '@/test/msw'
import type { Shot, Storyboard } from '@/api/storyboards'
import StoryboardPage from './StoryboardPage.vue'

const server = useMockService()
afterEach(() => {
  document.body.innerHTML = ''
})

const shot = (id: number, image_url: string | null): Shot => ({ id, order_index: id, duration_sec: 5, image_url })

/** A storyboard over 第2章~第4章; `drawn` of its shots have pictures. */
function board(shots: number, drawn: number): Storyboard {
  return {
    id: 7,
    status: drawn > 0 ? 'images_ready' : 'shots_ready',
    span: 3,
    chapter_name: '第2章',
    chapter_end_name: '第4章',
    shots: Array.from({ length: shots }, (_, i) => shot(i + 1, i < drawn ? `/media/${i}.png` : null)),
    characters: [],
  }
}

async function mountPage(sb: Storyboard) {
  const created: unknown[] = []
  server.use(
    http.get('*/api/mobile/manju/chapters/12/storyboard', () => ok(sb)),
    http.get('*/api/mobile/manju/storyboards/7', () => ok(sb)),
    http.post('*/api/mobile/manju/chapters/12/storyboard', async ({ request }) => {
      created.push(await request.json())
      return ok({ id: 7, status: 'pending' })
    }),
  )
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [{ path: '/storyboard/:bookId/:chapterId', component: StoryboardPage, props: true }],
  })
  await router.push('/storyboard/3/12')
  mount(StoryboardPage, { props: { bookId: '3', chapterId: '12' }, global: { plugins: [router] }, attachTo: document.body })
  await waitUntil(() => document.querySelector('[data-testid="resplit"]') !== null)
  return created
}

async function waitUntil(probe: () => boolean) {
  for (let i = 0; i < 200 && !probe(); i++) {
    await flushPromises()
    await new Promise((r) => setTimeout(r, 10))
  }
  expect(probe()).toBe(true)
}

const question = () => [...document.querySelectorAll<HTMLElement>('.n-dialog')].find((d) => d.textContent?.includes('重新拆分分镜？'))

function buttonIn(el: HTMLElement, label: string): HTMLButtonElement {
  const b = [...el.querySelectorAll('button')].find((x) => x.textContent?.trim() === label)
  if (!b) throw new Error(`no button ${label} in ${el.textContent}`)
  return b
}

describe('StoryboardPage: 重新拆分', () => {
  it('asks before drawn pictures are discarded, and splits again over the storyboard’s own chapters', async () => {
    const created = await mountPage(board(9, 9))
    document.querySelector<HTMLElement>('[data-testid="resplit"]')!.click()
    await waitUntil(() => question() !== undefined)
    expect(question()!.textContent).toContain('已画好的 9 张分镜图会被丢弃')
    buttonIn(question()!, '取消').click()
    await waitUntil(() => question() === undefined)
    expect(created).toEqual([])

    document.querySelector<HTMLElement>('[data-testid="resplit"]')!.click()
    await waitUntil(() => question() !== undefined)
    buttonIn(question()!, '重新拆分').click()
    await waitUntil(() => created.length === 1)
    expect(created).toEqual([{ span: 3 }])
  })

  it('splits again at once while no shot has a picture', async () => {
    const created = await mountPage(board(4, 0))
    document.querySelector<HTMLElement>('[data-testid="resplit"]')!.click()
    await waitUntil(() => created.length === 1)
    expect(created).toEqual([{ span: 3 }])
    expect(question()).toBeUndefined()
  })
})
