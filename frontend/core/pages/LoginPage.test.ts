import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { http, HttpResponse } from 'msw'
import { STORAGE_KEYS } from '@/core/http'
import { toast } from '@/core/feedback'
import { at, useMockService } from '@/test/msw'
import LoginPage from './LoginPage.vue'
import { isValidPhone } from './login'

const server = useMockService()
const writer = { id: 3, name: '青禾', avatar: '', is_author: false, is_admin: false }

let requests: string[] = []
const onRequest = ({ request }: { request: Request }) => {
  requests.push(`${request.method} ${new URL(request.url).pathname}`)
}

let router: Router
let wrapper: VueWrapper | null = null

beforeEach(async () => {
  requests = []
  server.events.on('request:start', onRequest)
  setActivePinia(createPinia())
  // Light stand-ins for the two routes the page moves between (the guard has its own tests).
  const blank = { render: () => null }
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/login', name: 'login', component: blank },
      { path: '/workspace', name: 'workspace', component: blank },
    ],
  })
  await router.push('/login')
  for (const kind of ['success', 'warning', 'error', 'info'] as const) vi.spyOn(toast, kind).mockReturnValue({} as never)
})

afterEach(() => {
  server.events.removeListener('request:start', onRequest)
  wrapper?.unmount()
  wrapper = null
  vi.useRealTimers()
})

async function mountPage() {
  wrapper = mount(LoginPage, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  return wrapper
}

async function type(w: VueWrapper, selector: string, value: string) {
  await w.find(`${selector} input`).setValue(value)
}

async function agree(w: VueWrapper) {
  await w.find('.agreement-text').trigger('click')
}

async function switchTab(w: VueWrapper, label: string) {
  const tab = w.findAll('.login-tab').find((t) => t.text().includes(label))!
  await tab.trigger('click')
  await flushPromises()
}

function button(w: VueWrapper, selector: string) {
  return w.find(selector)
}

describe('phone check', () => {
  it.each([
    ['13812345678', true],
    ['19912345678', true],
    ['12812345678', false],
    ['1381234567', false],
    ['138123456789', false],
    ['23812345678', false],
    ['1381234567a', false],
  ])('%s → %s', (phone, ok) => {
    expect(isValidPhone(phone)).toBe(ok)
  })
})

describe('agreement gate', () => {
  it.each([
    ['send code', 'sms', '.send-button'],
    ['SMS sign-in', 'sms', '.submit-sms'],
    ['password sign-in', 'password', '.submit-password'],
  ])('%s without agreement warns and sends nothing', async (_label, tab, selector) => {
    const w = await mountPage()
    if (tab === 'password') {
      await switchTab(w, '密码登录')
      await type(w, '.input-account', 'linjian')
      await type(w, '.input-password', 'secret')
    } else {
      await type(w, '.input-phone', '13812345678')
    }
    await button(w, selector).trigger('click')
    await flushPromises()
    expect(toast.warning).toHaveBeenCalledWith('请先勾选并同意《用户协议》和《隐私政策》')
    expect(requests).toEqual([])
  })
})

describe('SMS sign-in', () => {
  it('the send button waits for a valid phone, then counts down 60 → 0', { timeout: 30000 }, async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] })
    let body: unknown
    server.use(
      http.post(at('/api/v1/verificationCodes'), async ({ request }) => {
        body = await request.json()
        return HttpResponse.json({ key: 'vk-1', expired_at: 'later' })
      }),
    )
    const w = await mountPage()
    await agree(w)
    const send = () => w.find('.send-button')
    await type(w, '.input-phone', '12812345678')
    expect(send().attributes('disabled')).toBeDefined()
    await type(w, '.input-phone', '13812345678')
    expect(send().attributes('disabled')).toBeUndefined()
    expect(send().text()).toBe('发送')
    await send().trigger('click')
    await flushPromises()
    expect(body).toEqual({ phone: '13812345678' })
    expect(toast.success).toHaveBeenCalledWith('验证码已发送')
    expect(send().text()).toBe('60s')
    expect(send().attributes('disabled')).toBeDefined()
    await vi.advanceTimersByTimeAsync(59000)
    expect(send().text()).toBe('1s')
    expect(send().attributes('disabled')).toBeDefined()
    await vi.advanceTimersByTimeAsync(1000)
    expect(send().text()).toBe('发送')
    expect(send().attributes('disabled')).toBeUndefined()
  })

  it('a failed send shows the service message and starts no countdown', async () => {
    server.use(http.post(at('/api/v1/verificationCodes'), () => HttpResponse.json({ message: '发送太频繁' }, { status: 429 })))
    const w = await mountPage()
    await agree(w)
    await type(w, '.input-phone', '13812345678')
    await w.find('.send-button').trigger('click')
    await flushPromises()
    expect(toast.error).toHaveBeenCalledWith('发送太频繁')
    expect(w.find('.send-button').text()).toBe('发送')
  })

  it('signing in needs a sent key and a code', async () => {
    const w = await mountPage()
    await agree(w)
    await type(w, '.input-code', '1234')
    await w.find('.submit-sms').trigger('click')
    await flushPromises()
    expect(toast.warning).toHaveBeenCalledWith('请先发送验证码并填写')
    expect(requests).toEqual([])
  })

  it('signs in with key and code and opens the workspace', async () => {
    let smsBody: unknown
    server.use(
      http.post(at('/api/v1/verificationCodes'), () => HttpResponse.json({ key: 'vk-9' })),
      http.post(at('/api/v1/authorizations/sms'), async ({ request }) => {
        smsBody = await request.json()
        return HttpResponse.json({ access_token: 'sms-token' })
      }),
      http.get(at('/api/v1/user'), () => HttpResponse.json(writer)),
    )
    const w = await mountPage()
    await agree(w)
    await type(w, '.input-phone', '13812345678')
    await w.find('.send-button').trigger('click')
    await flushPromises()
    await type(w, '.input-code', '4321')
    await w.find('.input-code input').trigger('keyup', { key: 'Enter' })
    await flushPromises()
    expect(smsBody).toEqual({ verification_key: 'vk-9', verification_code: '4321' })
    expect(toast.success).toHaveBeenCalledWith('登录成功')
    await vi.waitFor(() => expect(router.currentRoute.value.name).toBe('workspace'))
    expect(localStorage.getItem(STORAGE_KEYS.token)).toBe('sms-token')
  })
})

describe('password sign-in', () => {
  it('requires both fields', async () => {
    const w = await mountPage()
    await agree(w)
    await switchTab(w, '密码登录')
    await type(w, '.input-account', 'linjian')
    await w.find('.submit-password').trigger('click')
    expect(toast.warning).toHaveBeenCalledWith('请填写账号和密码')
    expect(requests).toEqual([])
  })

  it.each([
    ['the service message', () => HttpResponse.json({ message: '账号或密码错误' }, { status: 422 }), '账号或密码错误'],
    ['a fallback with the error text', () => HttpResponse.json({}, { status: 500 }), '登录失败：服务暂时出错（500），请稍后再试'],
  ])('a rejected sign-in shows %s and stays', async (_label, resolver, text) => {
    server.use(http.post(at('/api/v1/authorizations'), resolver))
    const w = await mountPage()
    await agree(w)
    await switchTab(w, '密码登录')
    await type(w, '.input-account', 'linjian')
    await type(w, '.input-password', 'wrong')
    await w.find('.submit-password').trigger('click')
    await flushPromises()
    expect(toast.error).toHaveBeenCalledWith(text)
    expect(router.currentRoute.value.name).toBe('login')
  })

  it('a failed user fetch shows the error, keeps the new token and stays on the sign-in page', async () => {
    server.use(
      http.post(at('/api/v1/authorizations'), () => HttpResponse.json({ access_token: 'fresh' })),
      http.get(at('/api/v1/user'), () => HttpResponse.json({ message: '用户服务不可用' }, { status: 503 })),
    )
    const w = await mountPage()
    await agree(w)
    await switchTab(w, '密码登录')
    await type(w, '.input-account', 'linjian')
    await type(w, '.input-password', 'secret')
    await w.find('.submit-password').trigger('click')
    await flushPromises()
    expect(toast.error).toHaveBeenCalledWith('用户服务不可用')
    expect(localStorage.getItem(STORAGE_KEYS.token)).toBe('fresh')
    expect(router.currentRoute.value.name).toBe('login')
  })
})

describe('QR tab', () => {
  it('creates a ticket on entry and stops polling when another tab is chosen', async () => {
    // jsdom draws no canvas: the page logs the drawing failure and carries on.
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null)
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    let createBody: unknown
    server.use(
      http.post(at('/api/v1/qr-login/create'), async ({ request }) => {
        createBody = await request.json()
        return HttpResponse.json({ data: { ticket: 'tk', qr_url: 'http://x/qr/tk', ttl_seconds: 120, poll_secret: 'ps' } })
      }),
      http.get(at('/api/v1/qr-login/poll'), ({ request }) => {
        // Each poll proves it comes from the ticket's creator.
        expect(new URL(request.url).searchParams.get('ticket')).toBe('tk')
        expect(new URL(request.url).searchParams.get('poll_secret')).toBe('ps')
        return HttpResponse.json({ data: { status: 'scanned' } })
      }),
    )
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] })
    const w = await mountPage()
    await switchTab(w, '扫码登录')
    expect(createBody).toEqual({ device_label: '桌面端 · macOS' })
    // The code drawer loads with the first code.
    await vi.waitFor(() => expect(warn).toHaveBeenCalledWith('[LoginPage] QR draw failed', expect.anything()))
    await vi.waitFor(() => expect(w.find('.qr-status').text()).toBe('120s 后过期'))
    await vi.advanceTimersByTimeAsync(1500)
    await flushPromises()
    expect(w.find('.qr-scanned').text()).toContain('扫描成功')
    expect(w.find('.qr-status').text()).toBe('已扫码，等你在手机上确认')
    await switchTab(w, '密码登录')
    const polls = requests.filter((r) => r.includes('/poll')).length
    await vi.advanceTimersByTimeAsync(6000)
    await flushPromises()
    expect(requests.filter((r) => r.includes('/poll')).length).toBe(polls)
  })
})

describe('QR sign-in', () => {
  it('a confirmed ticket signs in with its token and opens the workspace', async () => {
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null)
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    let userAuth: string | null = null
    server.use(
      http.post(at('/api/v1/qr-login/create'), () => HttpResponse.json({ data: { ticket: 'tk', qr_url: 'u', ttl_seconds: 60 } })),
      http.get(at('/api/v1/qr-login/poll'), () => HttpResponse.json({ data: { status: 'confirmed', access_token: 'qr-tok' } })),
      http.get(at('/api/v1/user'), ({ request }) => {
        userAuth = request.headers.get('authorization')
        return HttpResponse.json(writer)
      }),
    )
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] })
    const w = await mountPage()
    await switchTab(w, '扫码登录')
    await vi.waitFor(() => expect(warn).toHaveBeenCalled())
    await vi.advanceTimersByTimeAsync(1500)
    await flushPromises()
    await vi.waitFor(() => expect(userAuth).toBe('Bearer qr-tok'))
    expect(toast.success).toHaveBeenCalledWith('扫码登录成功')
    await vi.waitFor(() => expect(router.currentRoute.value.name).toBe('workspace'))
  })
})

describe('legal documents', () => {
  it('shows the document under its own name with active content removed', async () => {
    server.use(
      http.get(at('/api/mobile/conventions/4'), () =>
        HttpResponse.json({ data: { name: '墨巢用户协议', content: '<p onclick="steal()">条款<script>alert(1)</script></p><img src=x onerror="alert(2)">' } }),
      ),
    )
    const w = await mountPage()
    await w.find('.legal-agreement').trigger('click')
    await flushPromises()
    await vi.waitFor(() => expect(document.querySelector('.legal-doc')).not.toBeNull())
    const doc = document.querySelector('.legal-doc')!
    expect(doc.textContent).toContain('条款')
    expect(doc.innerHTML).not.toContain('script')
    expect(doc.innerHTML).not.toContain('onclick')
    expect(doc.innerHTML).not.toContain('onerror')
    expect(document.querySelector('.legal-dialog')!.textContent).toContain('墨巢用户协议')
  })

  it('shows the failure text', async () => {
    server.use(http.get(at('/api/mobile/conventions/3'), () => HttpResponse.json({ message: '文档不存在' }, { status: 404 })))
    const w = await mountPage()
    await w.find('.legal-privacy').trigger('click')
    await flushPromises()
    expect(document.querySelector('.legal-error')!.textContent).toBe(' 加载失败：文档不存在')
    expect(document.querySelector('.legal-dialog')!.textContent).toContain('隐私政策')
  })
})
