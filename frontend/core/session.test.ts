import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { http, HttpResponse } from 'msw'
import { useAuthStore } from './session'
import { STORAGE_KEYS } from './http'
import { currentRealtime, setCurrentRealtime } from './realtimeState'
import { at, useMockService } from '@/test/msw'

const server = useMockService()
const writer = { id: 7, name: '林间', avatar: '', is_author: true, is_admin: false }

beforeEach(() => setActivePinia(createPinia()))

describe('restoring from local storage', () => {
  it.each([
    ['token and user', 'tok', JSON.stringify(writer), true, writer],
    ['corrupt user JSON', 'tok', '{not json', false, null],
    ['user JSON that is not a record', 'tok', '"text"', false, null],
    ['user without token', null, JSON.stringify(writer), false, writer],
    ['nothing stored', null, null, false, null],
  ])('%s', (_label, token, user, loggedIn, expectedUser) => {
    if (token !== null) localStorage.setItem(STORAGE_KEYS.token, token)
    if (user !== null) localStorage.setItem(STORAGE_KEYS.user, user)
    const auth = useAuthStore()
    expect(auth.user).toEqual(expectedUser)
    expect(auth.isLoggedIn).toBe(loggedIn)
  })
})

describe('writing through to local storage', () => {
  it('setting token and user writes and removes the keys', () => {
    const auth = useAuthStore()
    auth.token = 'abc'
    auth.user = writer
    expect(localStorage.getItem(STORAGE_KEYS.token)).toBe('abc')
    expect(JSON.parse(localStorage.getItem(STORAGE_KEYS.user)!)).toEqual(writer)
    auth.token = null
    auth.user = null
    expect(localStorage.getItem(STORAGE_KEYS.token)).toBeNull()
    expect(localStorage.getItem(STORAGE_KEYS.user)).toBeNull()
  })
})

describe('sign-in operations', () => {
  it('password sign-in stores the token, then the user fetched with it', async () => {
    let authHeader: string | null = null
    let body: unknown
    server.use(
      http.post(at('/api/v1/authorizations'), async ({ request }) => {
        body = await request.json()
        return HttpResponse.json({ access_token: 'tok-pw', token_type: 'Bearer' })
      }),
      http.get(at('/api/v1/user'), ({ request }) => {
        authHeader = request.headers.get('authorization')
        return HttpResponse.json(writer)
      }),
    )
    const auth = useAuthStore()
    const pending = auth.loginWithPassword('linjian', 'secret')
    expect(auth.loading).toBe(true)
    await pending
    expect(body).toEqual({ username: 'linjian', password: 'secret' })
    expect(authHeader).toBe('Bearer tok-pw')
    expect(auth.loading).toBe(false)
    expect(auth.isLoggedIn).toBe(true)
    expect(localStorage.getItem(STORAGE_KEYS.token)).toBe('tok-pw')
  })

  it('SMS sign-in sends key and code', async () => {
    let body: unknown
    server.use(
      http.post(at('/api/v1/authorizations/sms'), async ({ request }) => {
        body = await request.json()
        return HttpResponse.json({ access_token: 'tok-sms' })
      }),
      http.get(at('/api/v1/user'), () => HttpResponse.json(writer)),
    )
    const auth = useAuthStore()
    await auth.loginWithSms('k-1', '1234')
    expect(body).toEqual({ verification_key: 'k-1', verification_code: '1234' })
    expect(auth.token).toBe('tok-sms')
  })

  it('a failed user fetch keeps the new token, leaves the user and ends loading', async () => {
    server.use(
      http.post(at('/api/v1/authorizations'), () => HttpResponse.json({ access_token: 'tok-new' })),
      http.get(at('/api/v1/user'), () => HttpResponse.json({ message: '服务繁忙' }, { status: 500 })),
    )
    const auth = useAuthStore()
    await expect(auth.loginWithPassword('a', 'b')).rejects.toBeTruthy()
    expect(auth.loading).toBe(false)
    expect(auth.token).toBe('tok-new')
    expect(localStorage.getItem(STORAGE_KEYS.token)).toBe('tok-new')
    expect(auth.user).toBeNull()
    expect(auth.isLoggedIn).toBe(false)
  })

  it('a rejected password sign-in stores nothing', async () => {
    server.use(http.post(at('/api/v1/authorizations'), () => HttpResponse.json({ message: '账号或密码错误' }, { status: 422 })))
    const auth = useAuthStore()
    await expect(auth.loginWithPassword('a', 'b')).rejects.toBeTruthy()
    expect(auth.token).toBeNull()
    expect(auth.loading).toBe(false)
  })
})

describe('refresh and logout', () => {
  it('refresh replaces the user record', async () => {
    localStorage.setItem(STORAGE_KEYS.token, 'tok')
    localStorage.setItem(STORAGE_KEYS.user, JSON.stringify(writer))
    server.use(http.get(at('/api/v1/user'), () => HttpResponse.json({ ...writer, name: '新名字' })))
    const auth = useAuthStore()
    await auth.refresh()
    expect(auth.user?.name).toBe('新名字')
  })

  it('a failed refresh signs out silently', async () => {
    localStorage.setItem(STORAGE_KEYS.token, 'tok')
    localStorage.setItem(STORAGE_KEYS.user, JSON.stringify(writer))
    server.use(http.get(at('/api/v1/user'), () => HttpResponse.error()))
    const auth = useAuthStore()
    await auth.refresh()
    expect(auth.token).toBeNull()
    expect(auth.user).toBeNull()
    expect(localStorage.getItem(STORAGE_KEYS.token)).toBeNull()
  })

  it('refresh without a token calls nothing', async () => {
    const auth = useAuthStore()
    await auth.refresh() // an unmocked request would fail the test
    expect(auth.token).toBeNull()
  })

  it.each([
    ['service accepts', 204],
    ['service fails', 500],
  ])('logout clears the session when the %s', async (_label, status) => {
    localStorage.setItem(STORAGE_KEYS.token, 'tok')
    localStorage.setItem(STORAGE_KEYS.user, JSON.stringify(writer))
    let revokedWith: string | null = null
    server.use(
      http.delete(at('/api/v1/authorizations/current'), ({ request }) => {
        revokedWith = request.headers.get('authorization')
        return new HttpResponse(null, { status })
      }),
    )
    const auth = useAuthStore()
    await auth.logout()
    expect(revokedWith).toBe('Bearer tok')
    expect(auth.isLoggedIn).toBe(false)
    expect(localStorage.getItem(STORAGE_KEYS.token)).toBeNull()
    expect(localStorage.getItem(STORAGE_KEYS.user)).toBeNull()
  })
})

describe('adopting a session written by the other window', () => {
  it('picks up token and user from storage without writing back', () => {
    const auth = useAuthStore()
    expect(auth.token).toBeNull()
    localStorage.setItem(STORAGE_KEYS.token, 'from-main')
    localStorage.setItem(STORAGE_KEYS.user, JSON.stringify(writer))
    auth.adoptStored()
    expect(auth.token).toBe('from-main')
    expect(auth.user).toEqual(writer)
  })

  it('follows a 401 that cleared storage', () => {
    localStorage.setItem(STORAGE_KEYS.token, 'tok')
    localStorage.setItem(STORAGE_KEYS.user, JSON.stringify(writer))
    const auth = useAuthStore()
    localStorage.removeItem(STORAGE_KEYS.token)
    localStorage.removeItem(STORAGE_KEYS.user)
    auth.adoptStored()
    expect(auth.isLoggedIn).toBe(false)
  })
})

describe('realtime connection follows the signed-in writer', () => {
  it.each([
    ['sign-in', async (auth: ReturnType<typeof useAuthStore>) => auth.loginWithToken('tok-new')],
    ['sign-out', async (auth: ReturnType<typeof useAuthStore>) => auth.logout()],
  ])('%s drops the connection made with the previous token', async (_label, act) => {
    localStorage.setItem(STORAGE_KEYS.token, 'tok-old')
    server.use(
      http.get(at('/api/v1/user'), () => HttpResponse.json(writer)),
      http.delete(at('/api/v1/authorizations/current'), () => new HttpResponse(null, { status: 204 })),
    )
    const auth = useAuthStore()
    const disconnect = vi.fn()
    setCurrentRealtime({ disconnect })
    await act(auth)
    expect(disconnect).toHaveBeenCalledTimes(1)
    expect(currentRealtime()).toBeNull()
  })

  it('a refresh with the same token keeps the connection', async () => {
    localStorage.setItem(STORAGE_KEYS.token, 'tok')
    server.use(http.get(at('/api/v1/user'), () => HttpResponse.json(writer)))
    const auth = useAuthStore()
    const disconnect = vi.fn()
    setCurrentRealtime({ disconnect })
    await auth.refresh()
    expect(disconnect).not.toHaveBeenCalled()
    setCurrentRealtime(null)
  })
})
