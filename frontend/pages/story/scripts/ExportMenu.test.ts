import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { http, HttpResponse } from 'msw'
import { useMockService } from '@/test/msw'
import ExportMenu from './ExportMenu.vue'

const feedback = vi.hoisted(() => ({ toast: { success: vi.fn(), error: vi.fn(), warning: vi.fn(), info: vi.fn() } }))
vi.mock('@/core/feedback', () => ({ toast: feedback.toast }))

const server = useMockService()
const downloads: string[] = []
const bodies: Blob[] = []

beforeEach(() => {
  downloads.length = 0
  bodies.length = 0
  URL.createObjectURL = vi.fn((b: Blob) => (bodies.push(b), 'blob:x')) as typeof URL.createObjectURL
  URL.revokeObjectURL = vi.fn()
  vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
    downloads.push(this.download)
  })
})
afterEach(() => {
  vi.restoreAllMocks()
  feedback.toast.success.mockReset()
  feedback.toast.error.mockReset()
  document.body.innerHTML = ''
})

function setup(scriptType = 'game') {
  const order: string[] = []
  const flush = vi.fn(async () => (order.push('flush'), true))
  const revalidate = vi.fn(async () => void order.push('revalidate'))
  const wrapper = mount(ExportMenu, {
    props: { scriptId: 5, scriptType, flush, revalidate },
    attachTo: document.body,
  })
  return { wrapper, order, flush, revalidate }
}

async function choose(wrapper: ReturnType<typeof setup>['wrapper'], format: string) {
  await wrapper.get('[data-test="script-export"]').trigger('click')
  await wrapper.get(`[data-format="${format}"]`).trigger('click')
  await flushPromises()
  await new Promise((r) => setTimeout(r, 0))
  await flushPromises()
}

describe('ExportMenu', () => {
  it.each([
    ['game', ['游戏对话 JSON（zip）', '短剧剧本 DOCX', '纯文案 Markdown', '↳ 直写游戏工程目录…']],
    ['short_drama', ['游戏对话 JSON（zip）', '短剧剧本 DOCX', '纯文案 Markdown']],
  ])('a %s script offers %j', async (type, labels) => {
    const { wrapper } = setup(type)
    await wrapper.get('[data-test="script-export"]').trigger('click')
    expect(wrapper.findAll('[role="menuitem"]').map((li) => li.text())).toEqual(labels)
  })

  it('saves pending beats, then downloads under the name the service gives', async () => {
    const { wrapper, order } = setup()
    server.use(
      http.post('*/api/mobile/script/scripts/5/export', async ({ request }) => {
        order.push(`export ${JSON.stringify(await request.json())}`)
        return new HttpResponse('# 雨夜', {
          headers: { 'Content-Disposition': "attachment; filename=\"script.md\"; filename*=UTF-8''%E9%9B%A8%E5%A4%9C.md" },
        })
      }),
    )
    await choose(wrapper, 'markdown')
    expect(order).toEqual(['flush', 'export {"format":"markdown"}'])
    expect(downloads).toEqual(['雨夜.md'])
    expect(await bodies[0].text()).toBe('# 雨夜')
    expect(feedback.toast.success).toHaveBeenCalledWith('已开始下载')
    expect(wrapper.find('[data-test="export-menu"]').exists()).toBe(false)
  })

  it('saves a DOCX without a Content-Disposition as script.docx', async () => {
    const { wrapper } = setup('short_drama')
    server.use(http.post('*/api/mobile/script/scripts/5/export', () => new HttpResponse(new Uint8Array([0x50, 0x4b]))))
    await choose(wrapper, 'docx')
    expect(downloads).toEqual(['script.docx'])
  })

  it('after a refused export validates again and shows the service message', async () => {
    const { wrapper, order } = setup()
    server.use(
      http.post('*/api/mobile/script/scripts/5/export', () =>
        HttpResponse.json(
          { message: '剧本还有 2 个错误，修复后才能导出', code: 'invalid_script', issues: [{ level: 'error', message: 'x' }] },
          { status: 422 },
        ),
      ),
    )
    await choose(wrapper, 'game_json')
    expect(order).toEqual(['flush', 'revalidate'])
    expect(downloads).toEqual([])
    expect(feedback.toast.error).toHaveBeenCalledWith('剧本还有 2 个错误，修复后才能导出')
    expect(feedback.toast.success).not.toHaveBeenCalled()
  })

  it('a failure without a readable body reads "导出失败"', async () => {
    const { wrapper, revalidate } = setup()
    server.use(http.post('*/api/mobile/script/scripts/5/export', () => new HttpResponse('<html>', { status: 500 })))
    await choose(wrapper, 'markdown')
    expect(revalidate).toHaveBeenCalledTimes(1)
    expect(feedback.toast.error).toHaveBeenCalledWith('导出失败')
  })

  it('the push entry asks the page to open the push dialog', async () => {
    const { wrapper, flush } = setup()
    await choose(wrapper, 'push')
    expect(wrapper.emitted('push')).toHaveLength(1)
    expect(flush).not.toHaveBeenCalled()
  })
})
