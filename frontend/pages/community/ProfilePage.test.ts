import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { http, HttpResponse } from 'msw'
import { at, ok, useMockService } from '@/test/msw'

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
const push = vi.fn()
const replace = vi.fn()
vi.mock('vue-router', () => ({ useRouter: () => ({ push, replace }) }))
const confirmDialog = vi.hoisted(() => vi.fn())
vi.mock('@/shared/confirmDialog', () => ({ confirmDialog }))

import ProfilePage from './ProfilePage.vue'

// The edit dialog's modal code is compiled on first use.
vi.setConfig({ testTimeout: 30000 })

const server = useMockService()
const USER = { id: 7, name: '林远', handle: 'lin_yuan', signature: '', is_author: true }
let wrapper: VueWrapper | null = null
let invite: unknown

async function mountPage() {
  server.use(
    http.get(at('/api/mobile/me/profile'), () => ok({ user: USER, stats: { total_words: 1234, books: 2, points: 150 } })),
    http.get(at('/api/mobile/invite/me'), () => ok(invite)),
  )
  wrapper = mount(ProfilePage, { attachTo: document.body })
  await flushPromises()
  return wrapper
}

beforeEach(() => {
  setActivePinia(createPinia())
  toasts.length = 0
  push.mockReset()
  invite = {
    summary: { invite_code: 'AB12CD', registered_count: 2, rewarded_count: 1, next_milestone: 3 },
    recent: [],
    inviter_status: { has_inviter: false, can_claim: true, within_reward_window: true, days_remaining_for_reward: 5 },
  }
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
})

describe('ProfilePage', () => {
  it('asks before signing out with the app\'s own dialog, never the browser\'s box', async () => {
    const native = vi.spyOn(window, 'confirm')
    server.use(http.delete(at('/api/v1/authorizations/current'), () => new HttpResponse(null, { status: 204 })))
    const w = await mountPage()
    confirmDialog.mockResolvedValueOnce(false)
    await w.find('.logout').trigger('click')
    await flushPromises()
    expect(replace).not.toHaveBeenCalled()
    confirmDialog.mockResolvedValueOnce(true)
    await w.find('.logout').trigger('click')
    // Signing out loads the sign-in calls on first use, so the last step is waited for.
    await vi.waitFor(() => expect(replace).toHaveBeenCalledWith({ name: 'login' }))
    expect(confirmDialog).toHaveBeenCalledWith(expect.objectContaining({ title: '确认退出登录？' }))
    expect(native).not.toHaveBeenCalled()
  })

  it('shows the card, totals and the referral line with the next milestone', async () => {
    const w = await mountPage()
    expect(w.find('.handle').text()).toBe('@lin_yuan')
    expect(w.find('.signature').text()).toBe('还没填写签名')
    expect(w.find('.author-tag').exists()).toBe(true)
    expect(w.find('[data-total="points"] strong').text()).toBe('150')
    expect(w.find('.invite-code').text()).toBe('AB12CD')
    expect(w.find('.referral-line').text().replace(/\s+/g, ' ')).toBe('已邀请 2 人 · 已发奖 1 人 · 距下一档 2 人')
    await w.find('[data-total="follows"]').trigger('click')
    expect(push).toHaveBeenCalledWith({ name: 'friends', query: { tab: 'following' } })
  })

  it('ends the referral line after the rewarded count without a next milestone', async () => {
    invite = { summary: { invite_code: 'AB12CD', registered_count: 60, rewarded_count: 50 } }
    const w = await mountPage()
    expect(w.find('.referral-line').text().replace(/\s+/g, ' ')).toBe('已邀请 60 人 · 已发奖 50 人')
    // No status from the service: a newcomer outside the window.
    expect(w.find('.window-over').exists()).toBe(true)
  })

  it('binds a code typed in lower case with spaces, and refuses a short one without a request', async () => {
    const claimed: unknown[] = []
    server.use(
      http.post(at('/api/mobile/invite/claim'), async ({ request }) => {
        claimed.push(await request.json())
        return ok(null)
      }),
    )
    const w = await mountPage()
    await w.find('.invite-input input').setValue('ab1')
    await w.find('.bind').trigger('click')
    await flushPromises()
    expect(toasts).toEqual(['warning 邀请码格式不对（6 位大写字母+数字）'])
    expect(claimed).toEqual([])

    await w.find('.invite-input input').setValue('  ab12cd  ')
    await w.find('.bind').trigger('click')
    await flushPromises()
    expect(claimed).toEqual([{ invite_code: 'AB12CD' }])
    expect(toasts).toContain('success 已绑定邀请人 — 写满 500 字双方就能领奖了')
    expect((w.find('.invite-input input').element as HTMLInputElement).value).toBe('')
  })

  it('shows the service message when binding fails', async () => {
    server.use(http.post(at('/api/mobile/invite/claim'), () => HttpResponse.json({ message: '邀请码不存在' }, { status: 404 })))
    const w = await mountPage()
    await w.find('.invite-input input').setValue('ZZZZZZ')
    await w.find('.bind').trigger('click')
    await flushPromises()
    expect(toasts).toEqual(['error 邀请码不存在'])
  })

  it.each([
    ['registered', '⏳ 写满 500 字双方领奖 · 当前 120 字'],
    ['rewarded', '✓ 奖励已发放'],
    ['blocked', '⚠ 奖励发放被暂停，已记录人工复核中'],
  ])('an inviter binding %s', async (status, text) => {
    invite = {
      summary: null,
      inviter_status: {
        has_inviter: true,
        can_claim: false,
        within_reward_window: true,
        days_remaining_for_reward: 3,
        status,
        inviter: { name: '苏晚' },
        newbie_progress: { current_words: 120, percent: 24 },
      },
    }
    const w = await mountPage()
    expect(w.find('.inviter-state').text().replace(/\s+/g, ' ')).toBe(text)
    expect(w.find('.inviter-name').text()).toBe('苏晚')
  })

  it('saves the profile without an emptied nickname and shows the answer', async () => {
    let sent: Record<string, unknown> | null = null
    server.use(
      http.patch(at('/api/mobile/me/profile'), async ({ request }) => {
        sent = (await request.json()) as Record<string, unknown>
        return ok({ user: { ...USER, signature: '新签名' } })
      }),
    )
    const w = await mountPage()
    await w.find('.edit-profile').trigger('click')
    await flushPromises()
    const dialog = document.body.querySelector('.profile-edit-dialog')!
    const name = dialog.querySelector('.edit-name input') as HTMLInputElement
    name.value = '   '
    name.dispatchEvent(new Event('input'))
    const sig = dialog.querySelector('.edit-signature input') as HTMLInputElement
    sig.value = '新签名'
    sig.dispatchEvent(new Event('input'))
    ;(dialog.querySelector('.edit-save') as HTMLButtonElement).click()
    await flushPromises()
    expect(sent).toEqual({ handle: 'lin_yuan', signature: '新签名', introduction: '' })
    expect(toasts).toContain('success 已保存')
    expect(w.find('.signature').text()).toBe('新签名')
  })

  it('uploads a chosen avatar and shows it', async () => {
    server.use(http.post(at('/api/mobile/me/avatar'), () => ok({ avatar: 'http://127.0.0.1:9/storage/avatars/x.png' })))
    const w = await mountPage()
    const input = w.find('.avatar-input').element as HTMLInputElement
    Object.defineProperty(input, 'files', { value: [new File(['x'], 'a.png', { type: 'image/png' })], configurable: true })
    await w.find('.avatar-input').trigger('change')
    await flushPromises()
    expect(w.find('.avatar-img').attributes('src')).toBe('http://127.0.0.1:9/storage/avatars/x.png')
    expect(toasts).toEqual(['success 头像已更新'])
  })
})
