import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { http, HttpResponse } from 'msw'
import { at, useMockService } from '@/test/msw'
import type { Announcement } from '@/api/announcements'

const opener = vi.hoisted(() => ({ opened: [] as string[] }))
vi.mock('@/core/host', () => ({
  host: { opener: { openUrl: async (url: string) => (opener.opened.push(url), null) } },
}))

import AnnouncementsPage from './AnnouncementsPage.vue'
import { sanitizeAnnouncementHtml } from './announcementHtml'

const server = useMockService()
const ok = (data: unknown) => HttpResponse.json({ data, message: 'ok' })

const HOSTILE =
  '<h3>规则</h3><p><strong>加粗</strong><em>斜体</em></p><ul><li>一条</li></ul>' +
  '<p><a href="https://example.com/rules">完整规则</a> <a href="javascript:alert(1)">坏链接</a></p>' +
  '<img src="https://example.com/a.png" onerror="window.__hit = 1">' +
  '<script>window.__hit = 2</script><iframe src="https://example.com/frame"></iframe>' +
  '<div onclick="window.__hit = 3" style="position:fixed">块</div><form action="/x"><input name="p"></form>'

const listed = (id: number, extra: Partial<Announcement> = {}): Announcement => ({
  id,
  title: `公告${id}`,
  category_label: '征文比赛',
  platform: '墨巢',
  summary: `摘要${id}`,
  genre_tags: ['甲', '乙', '丙', '丁'],
  is_expired: false,
  deadline_text: '截止 5月1日',
  click_count: 0,
  ...extra,
})

let wrapper: VueWrapper | null = null

async function mountPage(items: Announcement[], details: Record<number, Announcement>) {
  server.use(
    http.get(at('/api/mobile/industry/announcements'), ({ request }) => {
      expect(new URL(request.url).searchParams.get('per_page')).toBe('30')
      return ok({ items })
    }),
    http.get(at('/api/mobile/industry/announcements/:id'), ({ params }) => ok(details[Number(params.id)])),
  )
  wrapper = mount(AnnouncementsPage, { attachTo: document.body })
  await flushPromises()
  return wrapper
}

beforeEach(() => {
  opener.opened = []
  delete (window as unknown as { __hit?: number }).__hit
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
})

describe('AnnouncementsPage', () => {
  it('shows cards, live and expired', async () => {
    const w = await mountPage([listed(1, { prize: '五千元', click_count: 12 }), listed(2, { is_expired: true })], {})
    const [live, expired] = w.findAll('.announcement-card')
    expect(live.find('.deadline').text()).toBe('截止 5月1日')
    expect(live.find('.prize').text()).toBe('奖励 五千元')
    expect(live.findAll('.tag').map((t) => t.text())).toEqual(['甲', '乙', '丙'])
    expect(live.find('.views').text()).toBe('12 浏览')
    expect(expired.classes()).toContain('expired')
    expect(expired.find('.deadline').text()).toBe('已截止')
    expect(expired.find('.expired-tag').text()).toBe('已过期')
    expect(expired.find('.views').exists()).toBe(false)
  })

  it('neutralises hostile HTML, keeps formatting, and opens content links outside', async () => {
    const w = await mountPage([listed(1)], { 1: listed(1, { content: HOSTILE, click_count: 5, link: 'https://example.com/src' }) })
    await w.find('[data-id="1"]').trigger('click')
    await flushPromises()
    const content = document.body.querySelector('.announcement-html') as HTMLElement
    expect(content.querySelector('strong')?.textContent).toBe('加粗')
    expect(content.querySelector('h3')).not.toBeNull()
    expect(content.querySelector('img')?.getAttribute('src')).toBe('https://example.com/a.png')
    for (const selector of ['script', 'iframe', 'form', 'input', '[onerror]', '[onclick]', '[style]', 'a[href^="javascript"]'])
      expect(content.querySelector(selector), selector).toBeNull()
    expect((window as unknown as { __hit?: number }).__hit).toBeUndefined()
    expect(w.find('[data-id="1"] .views').text()).toBe('5 浏览')

    ;(content.querySelector('a[href="https://example.com/rules"]') as HTMLAnchorElement).click()
    await flushPromises()
    expect(opener.opened).toEqual(['https://example.com/rules'])
    const source = document.body.querySelector('.detail-source') as HTMLButtonElement
    expect(source.textContent?.trim()).toBe('阅读原文')
    source.click()
    await flushPromises()
    expect(opener.opened.at(-1)).toBe('https://example.com/src')
  })

  it('offers a web search without a source and says when there is no content', async () => {
    const w = await mountPage([listed(3, { title: '春 & 秋' })], { 3: listed(3, { title: '春 & 秋' }) })
    await w.find('[data-id="3"]').trigger('click')
    await flushPromises()
    expect(document.body.querySelector('.detail-empty')?.textContent).toBe('这条公告没有详细内容')
    const source = document.body.querySelector('.detail-source') as HTMLButtonElement
    expect(source.textContent?.trim()).toBe('搜索原文')
    source.click()
    await flushPromises()
    expect(opener.opened).toEqual(['https://www.bing.com/search?q=%E6%98%A5%20%26%20%E7%A7%8B'])
  })

  it('sanitises to nothing active even for nested tricks', () => {
    const out = sanitizeAnnouncementHtml('<svg><script>1</script></svg><a href="JaVaScRiPt:alert(1)">x</a><p>ok</p>')
    expect(out).not.toMatch(/script|svg|javascript/i)
    expect(out).toContain('<p>ok</p>')
  })
})
