import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createMemoryHistory, createRouter } from 'vue-router'
import { http, HttpResponse } from 'msw'
import { useMockService } from '@/test/msw'
import { toast } from '@/core/feedback'
import AiOpenBookPage from './AiOpenBookPage.vue'

const server = useMockService()
afterEach(() => {
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

const ok = (data: unknown) => HttpResponse.json({ data, message: 'ok' })

const recipes = {
  characters: [
    { id: 1, name: '傲娇', tagline: '嘴硬', behaviors: ['a', 'b', 'c', 'd'], lens: ['both'] },
    { id: 2, name: '冰山', lens: ['female'] },
    { id: 6, name: '热血少年', lens: ['male'] },
    { id: 7, name: '扮猪吃虎', lens: ['male'] },
    { id: 8, name: '逆袭废柴', lens: [] },
  ],
  archetypes: [
    { id: 1, name: '复仇', purpose: '给主角一条路', lens: ['both'] },
    { id: 4, name: '救赎', lens: ['female'] },
  ],
  genres: [{ id: 'xuanyi', label: '悬疑' }],
}

async function mountAt(path: string) {
  server.use(http.get('*/api/mobile/outline/recipes', () => ok(recipes)))
  const blank = { render: () => null }
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/ai-open-book', name: 'aiOpenBook', component: AiOpenBookPage },
      { path: '/outline/:id', name: 'outlineDetail', component: blank },
    ],
  })
  await router.push(path)
  const wrapper = mount(AiOpenBookPage, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  return { wrapper, router }
}

const button = (text: string) => {
  const b = Array.from(document.body.querySelectorAll('button')).find((el) => el.textContent?.trim() === text)
  if (!b) throw new Error(`no button ${text}`)
  return b as HTMLButtonElement
}
const card = (name: string) =>
  Array.from(document.body.querySelectorAll<HTMLButtonElement>('button.recipe')).find((b) => b.querySelector('.recipe-name')?.textContent === name)
const type = async (sel: string, text: string) => {
  const el = document.body.querySelector(sel) as HTMLInputElement
  el.value = text
  el.dispatchEvent(new Event('input'))
  await flushPromises()
}

describe('AiOpenBookPage', () => {
  it('walks the character mode to an outline, refusing a fourth pick and sending the digits-only book', async () => {
    const sent: unknown[] = []
    server.use(
      http.post('*/api/mobile/outline/generate', async ({ request }) => {
        sent.push(await request.json())
        return ok({ id: 77, status: 'done' })
      }),
    )
    const warning = vi.spyOn(toast, 'warning')
    const success = vi.spyOn(toast, 'success')
    const { router } = await mountAt('/ai-open-book?from_book=12')
    button('下一步').click()
    await flushPromises()
    expect(button('下一步').disabled).toBe(true)
    await type('[data-test="name"] input', '  长安春雨 ')
    expect(button('下一步').disabled).toBe(false)
    button('下一步').click()
    await flushPromises()

    // 男频 hides the female-only type and says how many there are in all.
    expect(card('冰山')).toBeUndefined()
    expect(document.body.textContent).toContain('切到「不限」可看全部 5 种构型')
    expect(card('傲娇')!.textContent).toContain('常见行为')
    expect(card('傲娇')!.querySelectorAll('li')).toHaveLength(3)
    expect(button('✨ 让 AI 开书').disabled).toBe(true)
    for (const name of ['傲娇', '热血少年', '扮猪吃虎', '逆袭废柴']) {
      card(name)!.click()
      await flushPromises()
    }
    expect(warning).toHaveBeenCalledWith('最多选 3 个')
    card('复仇')!.click()
    await flushPromises()
    button('✨ 让 AI 开书').click()
    await flushPromises()
    expect(sent).toEqual([
      {
        archetype_ids: [1],
        character_ids: [1, 6, 7],
        book_id: 12,
        extra: { title_hint: '长安春雨', channel: 1, target_words: 0, mode: 'character' },
      },
    ])
    expect(success).toHaveBeenCalledWith('大纲已生成')
    expect(router.currentRoute.value.name).toBe('outlineDetail')
    expect(router.currentRoute.value.params.id).toBe('77')
  }, 20_000)

  it('reports an unfinished outline as a failure and returns to the recipes with every choice kept', async () => {
    const sent: Record<string, unknown>[] = []
    server.use(
      http.post('*/api/mobile/outline/generate', async ({ request }) => {
        sent.push((await request.json()) as Record<string, unknown>)
        return ok({ id: 78, status: 'pending' })
      }),
    )
    const error = vi.spyOn(toast, 'error')
    await mountAt('/ai-open-book?from_book=12a')
    document.body.querySelector<HTMLButtonElement>('[data-mode="event"]')!.click()
    button('下一步').click()
    await flushPromises()
    await type('[data-test="name"] input', '案')
    button('下一步').click()
    await flushPromises()
    await type('[data-test="main-line"] textarea', ' 一句话主线 ')
    card('复仇')!.click()
    await flushPromises()
    button('✨ 让 AI 开书').click()
    await flushPromises()
    expect(sent[0].book_id).toBeUndefined()
    expect(sent[0].main_line).toBe('一句话主线')
    expect(sent[0].character_ids).toEqual([])
    expect(error).toHaveBeenCalledWith('生成失败：生成未完成')
    expect(document.body.querySelector('.step.current')?.getAttribute('data-step')).toBe('3')
    expect((document.body.querySelector('[data-test="main-line"] textarea') as HTMLTextAreaElement).value).toBe(' 一句话主线 ')
    expect(card('复仇')!.classList.contains('chosen')).toBe(true)

    // Back to step 1 by the step bar keeps the name.
    document.body.querySelector<HTMLElement>('.step[data-step="1"]')!.click()
    await flushPromises()
    button('下一步').click()
    await flushPromises()
    expect((document.body.querySelector('[data-test="name"] input') as HTMLInputElement).value).toBe('案')
  }, 20_000)

  it("still opens when the catalogue fails, with the error's own text", async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const error = vi.spyOn(toast, 'error')
    server.use(http.get('*/api/mobile/outline/recipes', () => HttpResponse.json({}, { status: 500 })))
    const blank = { render: () => null }
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/', component: AiOpenBookPage }, { path: '/o/:id', name: 'outlineDetail', component: blank }] })
    await router.push('/')
    mount(AiOpenBookPage, { global: { plugins: [router] }, attachTo: document.body })
    await flushPromises()
    expect(error).toHaveBeenCalledWith('配方拉取失败：服务暂时出错（500），请稍后再试')
    expect(document.body.textContent).toContain('用什么思路开书？')
  })
})
