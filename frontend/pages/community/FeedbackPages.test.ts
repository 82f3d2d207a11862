import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { http, HttpResponse } from 'msw'
import { at, ok, useMockService } from '@/test/msw'
import { useAuthStore } from '@/core/session'
import type { FeedbackTicket } from '@/api/feedback'

const toasts = vi.hoisted(() => [] as string[])
vi.mock('@/core/feedback', () => ({
  toast: {
    success: (t: string) => toasts.push(`success ${t}`),
    info: (t: string) => toasts.push(`info ${t}`),
    warning: (t: string) => toasts.push(`warning ${t}`),
    error: (t: string) => toasts.push(`error ${t}`),
  },
  dialog: { warning: vi.fn() },
}))
const replace = vi.fn()
vi.mock('vue-router', () => ({ useRouter: () => ({ push: vi.fn(), replace }) }))

import FeedbackNewDialog from './FeedbackNewDialog.vue'
import FeedbackAdminPage from './FeedbackAdminPage.vue'
import FeedbackReviewDialog from './FeedbackReviewDialog.vue'

// Modal code is compiled on first use.
vi.setConfig({ testTimeout: 30000 })

const server = useMockService()
let wrapper: VueWrapper | null = null
const $ = <T extends Element = HTMLElement>(sel: string) => document.body.querySelector(sel) as T | null

beforeEach(() => {
  setActivePinia(createPinia())
  toasts.length = 0
  replace.mockReset()
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
})

function png(name: string): File {
  return new File(['x'], name, { type: 'image/png' })
}

async function choose(input: HTMLInputElement, files: File[]) {
  Object.defineProperty(input, 'files', { value: files, configurable: true })
  input.dispatchEvent(new Event('change'))
  await flushPromises()
}

describe('new feedback', () => {
  it('4 attached + 4 chosen warns and uploads 2; a failing one is reported and the other kept', async () => {
    let uploads = 0
    server.use(
      http.post(at('/api/v1/images'), async ({ request }) => {
        const form = await request.formData()
        expect(form.get('type')).toBe('feedback')
        if (!form.get('image')) return HttpResponse.json({ message: 'no file' }, { status: 422 })
        uploads++
        const name = `shot${uploads}.png`
        if (uploads === 5) return HttpResponse.json({ message: '图片不能超过 6 MB' }, { status: 422 })
        return HttpResponse.json({ path: `http://s/uploads/${name}` })
      }),
    )
    wrapper = mount(FeedbackNewDialog, { props: { show: true }, attachTo: document.body })
    await flushPromises()
    const input = $<HTMLInputElement>('.shot-input')!
    await choose(input, [png('a.png'), png('b.png'), png('c.png'), png('d.png')])
    await vi.waitFor(() => expect(document.body.querySelectorAll('.shot img')).toHaveLength(4))
    expect(document.body.querySelectorAll('.shot img')).toHaveLength(4)
    toasts.length = 0
    await choose(input, [png('n1.png'), png('n2.png'), png('n3.png'), png('n4.png')])
    await vi.waitFor(() => expect(toasts).toHaveLength(2))
    expect(uploads).toBe(6)
    expect(toasts).toEqual(['warning 最多 6 张', 'error 图片上传失败：图片不能超过 6 MB'])
    const shots = Array.from(document.body.querySelectorAll('.shot img')).map((i) => i.getAttribute('src'))
    expect(shots).toEqual([1, 2, 3, 4, 6].map((n) => `http://s/uploads/shot${n}.png`))
  })

  it('a paste with an image is taken over; a paste of text goes through', async () => {
    let uploads = 0
    server.use(
      http.post(at('/api/v1/images'), () => {
        uploads++
        return HttpResponse.json({ path: `http://s/uploads/pasted${uploads}.png` })
      }),
    )
    wrapper = mount(FeedbackNewDialog, { props: { show: true }, attachTo: document.body })
    await flushPromises()
    const paste = (items: { kind: string; type: string; getAsFile: () => File | null }[]) => {
      const event = new Event('paste', { bubbles: true, cancelable: true }) as ClipboardEvent
      Object.defineProperty(event, 'clipboardData', { value: { items } })
      $('.new-description textarea')!.dispatchEvent(event)
      return event
    }
    const text = paste([{ kind: 'string', type: 'text/plain', getAsFile: () => null }])
    expect(text.defaultPrevented).toBe(false)
    const image = paste([{ kind: 'file', type: 'image/png', getAsFile: () => png('clip.png') }])
    expect(image.defaultPrevented).toBe(true)
    await vi.waitFor(() => expect(document.body.querySelectorAll('.shot img')).toHaveLength(1))
    expect(uploads).toBe(1)
    // Closed, the dialog no longer takes pastes.
    await wrapper.setProps({ show: false })
    expect(paste([{ kind: 'file', type: 'image/png', getAsFile: () => png('late.png') }]).defaultPrevented).toBe(false)
  })

  it('submits trimmed text with the screenshots and the platform, only once both texts are filled', async () => {
    let sent: Record<string, unknown> | null = null
    server.use(
      http.post(at('/api/mobile/feedback'), async ({ request }) => {
        sent = (await request.json()) as Record<string, unknown>
        return ok({ ticket: { id: 9 } })
      }),
    )
    wrapper = mount(FeedbackNewDialog, { props: { show: true }, attachTo: document.body })
    await flushPromises()
    const submit = $<HTMLButtonElement>('.new-submit')!
    expect(submit.disabled).toBe(true)
    const title = $<HTMLInputElement>('.new-title input')!
    title.value = '  保存失败 '
    title.dispatchEvent(new Event('input'))
    await flushPromises()
    expect(submit.disabled).toBe(true)
    const desc = $<HTMLTextAreaElement>('.new-description textarea')!
    desc.value = ' 点了没反应 '
    desc.dispatchEvent(new Event('input'))
    ;($<HTMLButtonElement>('[data-type="feature"]')!).click()
    await flushPromises()
    expect(submit.disabled).toBe(false)
    submit.click()
    await flushPromises()
    expect(sent).toMatchObject({ type: 'feature', title: '保存失败', description: '点了没反应', screenshots: [], app_platform: 'desktop' })
    expect(sent).not.toHaveProperty('app_version')
    expect(String(sent!.os).length).toBeLessThanOrEqual(60)
    expect(toasts).toEqual(['success 已提交，等待审核'])
    expect(wrapper.emitted('created')?.[0]).toEqual([{ id: 9 }])
  })
})

describe('review desk', () => {
  const pending: FeedbackTicket = {
    id: 3,
    type: 'bug',
    title: '闪退',
    description: '字'.repeat(130),
    screenshots: ['http://s/uploads/a.png'],
    status: 'pending',
    created_at: '2025-03-04T05:06:07.000Z',
    reward_type: 'none',
    reward_amount: 0,
    reward_paid: false,
    user: { name: '林远' },
  }

  it('a writer who is not an administrator is sent to the workspace without any call', async () => {
    useAuthStore().user = { id: 2, name: 'w', is_admin: false } as never
    wrapper = mount(FeedbackAdminPage, { attachTo: document.body })
    await flushPromises()
    expect(replace).toHaveBeenCalledWith({ name: 'workspace' })
    // Any request would have failed the test as unhandled.
  })

  it('lists tickets with the cut description and filters by status', async () => {
    const queries: string[] = []
    server.use(
      http.get(at('/api/mobile/admin/feedback'), ({ request }) => {
        queries.push(new URL(request.url).search)
        return ok({ items: [pending] })
      }),
      http.get(at('/api/mobile/admin/feedback/stats'), () =>
        ok({ by_status: { pending: 1 }, by_type: {}, reward_total: { points: 0 }, pending_count: 1 }),
      ),
    )
    useAuthStore().user = { id: 1, name: 'a', is_admin: true } as never
    wrapper = mount(FeedbackAdminPage, { attachTo: document.body })
    await flushPromises()
    expect(wrapper.find('.ticket-description').text()).toBe(`${'字'.repeat(120)}…`)
    expect(wrapper.find('.ticket-meta').text()).toContain('📷 1')
    expect(wrapper.find('[data-figure="pending"] strong').text()).toBe('1')
    await wrapper.find('.status-filter[data-status="pending"]').trigger('click')
    await flushPromises()
    expect(queries).toEqual(['?per_page=50', '?per_page=50&status=pending'])
  })

  it('a pending ticket opens as reviewing; accepted with 0 points cannot be saved; the payload is sent', async () => {
    let sent: unknown = null
    server.use(
      http.patch(at('/api/mobile/admin/feedback/3'), async ({ request }) => {
        sent = await request.json()
        return ok({ ticket: { ...pending, status: 'accepted', reward_type: 'points', reward_amount: 50, reward_paid: true } })
      }),
    )
    wrapper = mount(FeedbackReviewDialog, { props: { show: true, ticket: pending }, attachTo: document.body })
    await flushPromises()
    expect($('.status-option.active')!.dataset.status).toBe('reviewing')
    $('.status-option[data-status="accepted"]')!.click()
    await flushPromises()
    $('.reward-option[data-reward="points"]')!.click()
    await flushPromises()
    expect($<HTMLButtonElement>('.review-save')!.disabled).toBe(true)
    $('.reward-option[data-reward="none"]')!.click()
    await flushPromises()
    expect($<HTMLButtonElement>('.review-save')!.disabled).toBe(false)
    $('.reward-option[data-reward="points"]')!.click()
    await flushPromises()
    Array.from(document.body.querySelectorAll<HTMLElement>('.preset')).find((b) => b.textContent === '50')!.click()
    await flushPromises()
    $<HTMLButtonElement>('.review-save')!.click()
    await flushPromises()
    expect(sent).toEqual({ status: 'accepted', reward_type: 'points', reward_amount: 50 })
    expect(toasts).toEqual(['success 已保存 + 奖励已发放'])
  })
})
