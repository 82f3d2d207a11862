import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createMemoryHistory, createRouter } from 'vue-router'
import { http } from 'msw'
import { NCheckbox, NSelect } from 'naive-ui'
import { ok, useMockService } from '@/test/msw'
import ScriptHubPage from './ScriptHubPage.vue'

const server = useMockService()
afterEach(() => {
  document.body.innerHTML = ''
})

async function mountHub(bookId: number) {
  const blank = { render: () => null }
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/script/:bookId', name: 'scriptHub', component: ScriptHubPage, props: true },
      { path: '/script/:bookId/:scriptId', name: 'script', component: blank },
      { path: '/create', component: blank },
      { path: '/notebook/:id', component: blank },
    ],
  })
  await router.push(`/script/${bookId}`)
  const wrapper = mount(ScriptHubPage, { props: { bookId }, global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  return { router, wrapper }
}

function button(text: string): HTMLButtonElement {
  const found = [...document.body.querySelectorAll('button')].find((b) => b.textContent?.trim() === text)
  if (!found) throw new Error(`no button ${text}`)
  return found as HTMLButtonElement
}

describe('ScriptHubPage', () => {
  it("reloads when the route's book changes: a book's hub, then the sidebar's standalone hub", async () => {
    server.use(
      http.get('*/api/mobile/script/books/5/scripts', () => ok({ items: [{ id: 1, title: '书里的', script_type: 'game' }] })),
      http.get('*/api/mobile/script/standalone/scripts', () => ok({ items: [{ id: 2, title: '独立的', script_type: 'game' }] })),
    )
    const router = createRouter({
      history: createMemoryHistory(),
      routes: [{ path: '/script/:bookId', name: 'scriptHub', component: ScriptHubPage, props: true }],
    })
    await router.push('/script/5')
    mount({ template: '<RouterView />' }, { global: { plugins: [router] }, attachTo: document.body })
    await flushPromises()
    const cards = () => [...document.body.querySelectorAll('.card')].map((c) => c.getAttribute('data-id'))
    expect(cards()).toEqual(['1'])
    expect(document.body.textContent).toContain('返回笔记本')
    await router.push('/script/0')
    await flushPromises()
    expect(cards()).toEqual(['2'])
    expect(document.body.textContent).toContain('返回创作中心')
  })

  it('standalone: lists the standalone scripts, opens a card without a book at /script/0, never offers adaptation', async () => {
    server.use(
      http.get('*/api/mobile/script/standalone/scripts', () =>
        ok({ items: [{ id: 7, title: '独立', script_type: 'short_drama', acts_count: 2, updated_at: '2026-12-18T06:00:00Z' }] }),
      ),
    )
    const { router } = await mountHub(0)
    expect(document.body.textContent).toContain('返回创作中心')
    const card = document.body.querySelector<HTMLElement>('.card[data-id="7"]')!
    expect(card.textContent).toContain('短剧')
    expect(card.textContent).toContain('2 幕 · 2026年12月18日') // the app's own date form, whatever the machine's locale
    button('新建剧本').click()
    await flushPromises()
    document.body.querySelector<HTMLElement>('.type-chip[data-type="short_drama"]')!.click()
    await flushPromises()
    expect(document.body.textContent).not.toContain('AI 从本书章节改编初稿')
    card.click()
    await flushPromises()
    expect(router.currentRoute.value.fullPath).toBe('/script/0/7')
  })

  it('a blank title cannot be created; a trimmed one is sent with its type', async () => {
    const sent: unknown[] = []
    server.use(
      http.get('*/api/mobile/script/standalone/scripts', () => ok({ items: [] })),
      http.post('*/api/mobile/script/standalone/scripts', async ({ request }) => {
        sent.push(await request.json())
        return ok({ id: 12, title: '序章', script_type: 'game' })
      }),
    )
    const { router, wrapper } = await mountHub(0)
    expect(document.body.textContent).toContain('把剧情写成可导出的剧本')
    button('创建第一个剧本').click()
    await flushPromises()
    const input = document.body.querySelector<HTMLInputElement>('[data-test="script-title"] input')!
    input.value = '   '
    input.dispatchEvent(new Event('input'))
    await flushPromises()
    expect(button('创建并编辑').disabled).toBe(true)
    input.value = ' 序章 '
    input.dispatchEvent(new Event('input'))
    await flushPromises()
    button('创建并编辑').click()
    await flushPromises()
    expect(sent).toEqual([{ title: '序章', script_type: 'game' }])
    expect(router.currentRoute.value.fullPath).toBe('/script/0/12')
    wrapper.unmount()
  })

  it('book mode: adaptation loads the chapters and sends chapter, span and hint, leaving out an empty title', async () => {
    const sent: unknown[] = []
    server.use(
      http.get('*/api/mobile/script/books/5/scripts', () => ok({ items: [] })),
      http.get('*/api/mobile/notebook/books/5/structure', () =>
        ok({
          book: { name: '长安春雨' },
          volumes: [
            { id: 0, name: '未分卷', chapters: [{ id: 30, name: '楔子' }] },
            { id: 1, name: '第一卷', chapters: [{ id: 31, name: '第一章' }] },
          ],
        }),
      ),
      http.post('*/api/mobile/script/books/5/scripts/adapt', async ({ request }) => {
        sent.push(await request.json())
        return ok({ id: 40, scenes: 2 })
      }),
    )
    const { router, wrapper } = await mountHub(5)
    expect(document.body.textContent).toContain('返回笔记本')
    button('新建剧本').click()
    await flushPromises()
    document.body.querySelector<HTMLElement>('.type-chip[data-type="short_drama"]')!.click()
    await flushPromises()
    wrapper.findComponent(NCheckbox).vm.$emit('update:checked', true)
    await flushPromises()
    const chapter = wrapper.findAllComponents(NSelect)[0]
    expect((chapter.props('options') as { label: string }[]).map((o) => o.label)).toEqual(['楔子', '第一章'])
    expect(button('AI 改编并编辑').disabled).toBe(true)
    chapter.vm.$emit('update:value', 31)
    wrapper.findAllComponents(NSelect)[1].vm.$emit('update:value', 2)
    const hint = document.body.querySelector<HTMLInputElement>('.adapt input[placeholder^="改编要求"]')!
    hint.value = ' 突出林远 '
    hint.dispatchEvent(new Event('input'))
    await flushPromises()
    button('AI 改编并编辑').click()
    await flushPromises()
    expect(sent).toEqual([{ chapter_id: 31, span: 2, hint: '突出林远' }])
    expect(document.body.textContent).toContain('改编完成：2 场')
    expect(router.currentRoute.value.fullPath).toBe('/script/5/40')
  })
})
