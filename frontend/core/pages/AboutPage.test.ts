import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { http, HttpResponse } from 'msw'
import { toast } from '@/core/feedback'
import { settings } from '@/core/settings'
import { at, ok, useMockService } from '@/test/msw'
import AboutPage from './AboutPage.vue'

const server = useMockService()
let wrapper: VueWrapper | undefined

beforeEach(() => {
  vi.spyOn(toast, 'success').mockImplementation(() => ({}) as never)
  vi.spyOn(toast, 'info').mockImplementation(() => ({}) as never)
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

async function mountPage() {
  wrapper = mount(AboutPage, { attachTo: document.body })
  await flushPromises()
  return wrapper
}

const click = async (text: string) => {
  const el = [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text)
  if (!el) throw new Error(`no button ${text}`)
  el.click()
  await flushPromises()
  await new Promise((r) => setTimeout(r, 0))
  await flushPromises()
}

describe('AboutPage', () => {
  it('shows 0.0.0 outside the host', async () => {
    const w = await mountPage()
    expect(w.find('.about-version').text()).toBe('v0.0.0')
    expect(w.text()).toContain('为每一位认真写故事的人，造一张安静的桌子')
  })

  it('a legal document that fails to load can be retried, and its HTML is sanitised', async () => {
    let calls = 0
    server.use(
      http.get(at('/api/mobile/conventions/3'), () => {
        calls++
        if (calls === 1) return HttpResponse.json({ message: '服务暂时不可用' }, { status: 500 })
        return ok({ name: '墨巢隐私政策', content: '<h2>政策</h2><img src=x onerror="window.__pwned=1">' })
      }),
    )
    await mountPage()
    await click('隐私政策')
    expect(document.body.textContent).toContain('加载失败：服务暂时不可用')
    await click('重试')
    expect(calls).toBe(2)
    const doc = document.querySelector('.legal-doc')!
    expect(doc.innerHTML).toContain('<h2>政策</h2>')
    expect(doc.innerHTML).not.toContain('onerror')
  })

  it('联系我们 copies the address, or asks to copy it by hand', async () => {
    const writeText = vi.fn().mockResolvedValue(undefined)
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true })
    await mountPage()
    await click('联系我们')
    expect(writeText).toHaveBeenCalledWith(settings.support_email)
    expect(toast.success).toHaveBeenCalledWith('已复制邮箱地址')
    writeText.mockRejectedValue(new Error('denied'))
    await click('联系我们')
    expect(toast.info).toHaveBeenCalledWith(`请手动复制：${settings.support_email}`)
  })
})
