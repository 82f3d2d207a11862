import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createMemoryHistory, createRouter } from 'vue-router'
import { http, HttpResponse } from 'msw'
import { useMockService } from '@/test/msw'
import { toast } from '@/core/feedback'
import OutlineListPage from './OutlineListPage.vue'

const server = useMockService()
afterEach(() => {
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

async function mountList() {
  const blank = { render: () => null }
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/outline', name: 'outlineList', component: OutlineListPage },
      { path: '/outline/:id', name: 'outlineDetail', component: blank },
      { path: '/ai-open-book', name: 'aiOpenBook', component: blank },
    ],
  })
  await router.push('/outline')
  mount(OutlineListPage, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  return router
}

describe('OutlineListPage', () => {
  it('asks for 50 outlines and opens a pending one like any other', async () => {
    const asked: (string | null)[] = []
    server.use(
      http.get('*/api/mobile/outline/my', ({ request }) => {
        asked.push(new URL(request.url).searchParams.get('per_page'))
        return HttpResponse.json({
          data: {
            items: [{ id: 4, title: '', status: 'pending', main_line: '一句话主线', chapters_count: 0 }],
            pagination: { current_page: 1, total: 1, last_page: 1 },
          },
        })
      }),
    )
    const router = await mountList()
    expect(asked).toEqual(['50'])
    const row = document.body.querySelector<HTMLElement>('.row[data-id="4"]')!
    expect(row.querySelector('.row-title')?.textContent).toBe('未命名大纲')
    expect(row.querySelector('.chip')?.textContent).toBe('生成中')
    expect(row.querySelector('.row-line')?.textContent).toBe('一句话主线')
    row.click()
    await flushPromises()
    expect(router.currentRoute.value.name).toBe('outlineDetail')
    expect(router.currentRoute.value.params.id).toBe('4')
  })

  it('offers the opener when empty, and shows a failed load', async () => {
    server.use(http.get('*/api/mobile/outline/my', () => HttpResponse.json({ data: { items: [] } })))
    const router = await mountList()
    expect(document.body.textContent).toContain('还没有 AI 大纲')
    Array.from(document.body.querySelectorAll('button')).find((b) => b.textContent?.trim() === '现在去开一本？')!.click()
    await flushPromises()
    expect(router.currentRoute.value.name).toBe('aiOpenBook')

    document.body.innerHTML = ''
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const error = vi.spyOn(toast, 'error')
    server.use(http.get('*/api/mobile/outline/my', () => HttpResponse.json({ message: '坏了' }, { status: 500 })))
    await mountList()
    expect(error).toHaveBeenCalledWith('加载失败：坏了')
  })
})
