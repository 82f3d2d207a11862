import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createMemoryHistory, createRouter } from 'vue-router'
import { http, HttpResponse } from 'msw'
import { useMockService } from '@/test/msw'
import { toast } from '@/core/feedback'
import type { Outline } from '@/api/outlines'
import OutlineDetailPage from './OutlineDetailPage.vue'

const server = useMockService()
afterEach(() => {
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

const ok = (data: unknown) => HttpResponse.json({ data, message: 'ok' })

function outline(patch: Partial<Outline> = {}): Outline {
  return {
    id: 5,
    title: '长安春雨',
    status: 'done',
    logline: '一句话',
    book: { id: 3, name: '长安' },
    characters: [{ name: '沈清辞', role: '女主' }, { name: '顾长安' }, { name: '' }],
    chapters: [
      { index: 1, title: '初遇', summary: '见 @[沈清辞](setting:41) 于渡口', key_events: ['相遇'] },
      { title: '', summary: '风起' },
    ],
    background: { setting: '长安', tone: '冷' },
    imported_counts: { characters: 3, backgrounds: 2 },
    ...patch,
  }
}

async function mountPage(record: Outline) {
  server.use(http.get('*/api/mobile/outline/5', () => ok(record)))
  const blank = { render: () => null }
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/outline/:id', name: 'outlineDetail', component: OutlineDetailPage, props: true },
      { path: '/outline', name: 'outlineList', component: blank },
      { path: '/worldbuild/:bookId', name: 'worldbuild', component: blank },
      { path: '/editor/:bookId/:chapterId?', name: 'editor', component: blank },
    ],
  })
  await router.push('/outline/5')
  const wrapper = mount(OutlineDetailPage, { props: { id: '5' }, global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  return { wrapper, router }
}

const q = (sel: string) => document.body.querySelector(sel) as HTMLElement | null
const button = (text: string) => {
  const b = Array.from(document.body.querySelectorAll('button')).find((el) => el.textContent?.trim() === text)
  if (!b) throw new Error(`no button ${text}`)
  return b as HTMLButtonElement
}

describe('OutlineDetailPage', () => {
  it('shows cards, numbers chapters by position, and links references to world building', async () => {
    const { router } = await mountPage(outline())
    expect(document.body.textContent).toContain('角色卡（3）')
    expect(document.body.textContent).toContain('第 2 章')
    expect(document.body.textContent).toContain('（无标题）')
    expect(q('[data-test="import"]')?.textContent?.trim()).toBe('已全部导入 ✓')
    q('[data-setting="41"]')!.click()
    await flushPromises()
    expect(router.currentRoute.value.name).toBe('worldbuild')
    expect(router.currentRoute.value.query.highlight).toBe('41')
  })

  it('edits one synopsis at a time, inserts a setting reference and saves it', async () => {
    const settingLoads: number[] = []
    const patches: unknown[] = []
    server.use(
      http.get('*/api/mobile/worldbuild/books/3/settings', () => {
        settingLoads.push(1)
        return ok({ items: [{ id: 41, type: 'character', name: '沈清辞', aliases: [], importance: 5, meta: {} }], counts: {} })
      }),
      http.patch('*/api/mobile/outline/5/chapters/1', async ({ request }) => {
        patches.push(await request.json())
        return ok({ chapter: { summary: '风起 @[沈清辞](setting:41) ' }, mentions: [{ setting_id: 41 }] })
      }),
    )
    const success = vi.spyOn(toast, 'success')
    await mountPage(outline())
    const edits = () => document.body.querySelectorAll<HTMLButtonElement>('button.edit')
    edits()[0].click()
    await flushPromises()
    expect(document.body.querySelectorAll('textarea')).toHaveLength(1)
    // Opening the second chapter discards the first edit.
    edits()[0].click()
    await flushPromises()
    expect(document.body.querySelectorAll('textarea')).toHaveLength(1)
    expect(q('[data-position="1"] textarea')).not.toBeNull()

    for (let round = 0; round < 2; round++) {
      button('引用设定').click()
      await flushPromises()
      expect(document.body.textContent).toContain('选一个设定来引用')
      if (round === 0) {
        q('.item[data-id="41"]')!.click()
      } else {
        button('×').click()
      }
      await flushPromises()
    }
    expect(settingLoads).toHaveLength(1)
    expect((q('[data-position="1"] textarea') as HTMLTextAreaElement).value).toBe('风起 @[沈清辞](setting:41) ')

    button('保存').click()
    await flushPromises()
    expect(patches).toEqual([{ summary: '风起 @[沈清辞](setting:41) ', key_events: [] }])
    expect(success).toHaveBeenCalledWith('已保存（1 个设定引用）')
    expect(document.body.querySelectorAll('textarea')).toHaveLength(0)
    expect(q('[data-position="1"] [data-setting="41"]')?.textContent).toBe('@沈清辞')
  }, 20_000)

  it('keeps the edit open when saving fails', async () => {
    server.use(http.patch('*/api/mobile/outline/5/chapters/0', () => HttpResponse.json({ message: '章节梗概最多 2000 个字' }, { status: 422 })))
    const error = vi.spyOn(toast, 'error')
    await mountPage(outline())
    document.body.querySelector<HTMLButtonElement>('button.edit')!.click()
    await flushPromises()
    button('保存').click()
    await flushPromises()
    expect(error).toHaveBeenCalledWith('保存失败：章节梗概最多 2000 个字')
    expect(document.body.querySelectorAll('textarea')).toHaveLength(1)
  })

  it('without a book offers binding instead of editing, then opens the new book', async () => {
    const binds: unknown[] = []
    server.use(
      http.get('*/api/mobile/notebook/my/books', () => ok({ items: [{ id: 8, name: '旧书' }] })),
      http.post('*/api/mobile/outline/5/bind-book', async ({ request }) => {
        binds.push(await request.json())
        return ok({ created: true, book_id: 9, book_name: '长安春雨' })
      }),
    )
    const success = vi.spyOn(toast, 'success')
    const { router } = await mountPage(outline({ book: null, imported_counts: undefined }))
    expect(document.body.querySelectorAll('button.edit')).toHaveLength(0)
    expect(q('[data-test="import"]')).toBeNull()
    button('立即开书').click()
    await flushPromises()
    expect(document.body.textContent).toContain('旧书')
    expect(document.body.textContent).toContain('0 字')
    q('.choice.create')!.click()
    await flushPromises()
    expect(binds).toEqual([{ mode: 'create' }])
    expect(success).toHaveBeenCalledWith('已创建《长安春雨》')
    expect(router.currentRoute.value.name).toBe('editor')
    expect(router.currentRoute.value.params.bookId).toBe('9')
  })

  it('imports, shows the message and reloads', async () => {
    let loads = 0
    const { wrapper } = await mountPage(outline({ imported_counts: { characters: 1 } }))
    server.use(
      http.get('*/api/mobile/outline/5', () => {
        loads++
        return ok(outline())
      }),
      http.post('*/api/mobile/outline/5/import-to-worldbuild', () => ok({ message: '已导入 2 个人物、2 条背景设定到zizu' })),
    )
    const success = vi.spyOn(toast, 'success')
    expect(q('[data-test="import"]')?.textContent?.trim()).toBe('继续导入（4 项待入）')
    q('[data-test="import"]')!.click()
    await flushPromises()
    expect(success).toHaveBeenCalledWith('已导入 2 个人物、2 条背景设定到zizu')
    expect(loads).toBe(1)
    expect(q('[data-test="import"]')?.textContent?.trim()).toBe('已全部导入 ✓')
    wrapper.unmount()
  })

  it('copies the outline as Markdown', async () => {
    const writes: string[] = []
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: async (t: string) => void writes.push(t) } })
    const success = vi.spyOn(toast, 'success')
    await mountPage(outline())
    q('[data-test="copy"]')!.click()
    await flushPromises()
    expect(writes[0]).toMatch(/^# 长安春雨\n\n> 一句话\n\n## 角色卡/)
    expect(success).toHaveBeenCalledWith('已复制 Markdown 到剪贴板')
  })
})
