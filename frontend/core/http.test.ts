import { describe, expect, it } from 'vitest'
import { http, HttpResponse } from 'msw'
import {
  api,
  directHeaders,
  documentServiceOrigin,
  errorMessage,
  errorStatus,
  errorText,
  NETWORK_ERROR_TEXT,
  serviceBaseUrl,
  serviceUrl,
  STORAGE_KEYS,
  type DocumentPlace,
} from './http'
import { at, DEFAULT_BASE, useMockService } from '@/test/msw'

const server = useMockService()

describe('service base URL', () => {
  it.each([
    ['no override', null, DEFAULT_BASE],
    ['blank override', '   ', DEFAULT_BASE],
    ['empty override', '', DEFAULT_BASE],
    ['override', 'http://127.0.0.1:9999', 'http://127.0.0.1:9999'],
    ['override with spaces', '  http://127.0.0.1:9998  ', 'http://127.0.0.1:9998'],
  ])('%s', (_label, override, expected) => {
    if (override !== null) localStorage.setItem(STORAGE_KEYS.apiBase, override)
    expect(serviceBaseUrl()).toBe(expected)
    expect(serviceUrl('/api/x')).toBe(`${expected}/api/x`)
  })

  const served: DocumentPlace = { protocol: 'http:', origin: 'http://127.0.0.1:18123', inHost: false, dev: false }
  it.each<[string, DocumentPlace, string | null]>([
    ['built interface served over http by the service', served, 'http://127.0.0.1:18123'],
    ['served over https', { ...served, protocol: 'https:', origin: 'https://svc.example' }, 'https://svc.example'],
    ['inside the host (its profile holds)', { ...served, inHost: true }, null],
    ['the host scheme', { ...served, protocol: 'inkden:', origin: 'inkden://localhost' }, null],
    ['a file opened from disk', { ...served, protocol: 'file:', origin: 'null' }, null],
    ['the development server', { ...served, dev: true }, null],
  ])('document origin as base: %s', (_label, place, expected) => {
    expect(documentServiceOrigin(place)).toBe(expected)
    expect(serviceBaseUrl(place)).toBe(expected ?? DEFAULT_BASE)
    localStorage.setItem(STORAGE_KEYS.apiBase, 'http://127.0.0.1:9997')
    expect(serviceBaseUrl(place)).toBe('http://127.0.0.1:9997')
  })

  it('is read anew on every request', async () => {
    const hits: string[] = []
    server.use(
      http.get('http://127.0.0.1:9001/api/ping', () => (hits.push('a'), HttpResponse.json({ data: 1 }))),
      http.get('http://127.0.0.1:9002/api/ping', () => (hits.push('b'), HttpResponse.json({ data: 2 }))),
    )
    localStorage.setItem(STORAGE_KEYS.apiBase, 'http://127.0.0.1:9001')
    await api.get('/api/ping')
    localStorage.setItem(STORAGE_KEYS.apiBase, 'http://127.0.0.1:9002')
    await api.get('/api/ping')
    expect(hits).toEqual(['a', 'b'])
  })

  it('a blank override sends requests to the default base', async () => {
    localStorage.setItem(STORAGE_KEYS.apiBase, '   ')
    server.use(http.get(at('/api/ping'), () => HttpResponse.json({ data: 'default' })))
    const res = await api.get('/api/ping')
    expect(res.data.data).toBe('default')
  })
})

describe('authorization header', () => {
  it.each([
    ['no token', null, null],
    ['empty token', '', null],
    ['stored token', 'tok-1', 'Bearer tok-1'],
  ])('%s', async (_label, token, expected) => {
    if (token !== null) localStorage.setItem(STORAGE_KEYS.token, token)
    let seen: string | null | undefined
    let contentType: string | null = null
    server.use(
      http.post(at('/api/echo'), ({ request }) => {
        seen = request.headers.get('authorization')
        contentType = request.headers.get('content-type')
        return HttpResponse.json({ data: null })
      }),
    )
    await api.post('/api/echo', { a: 1 })
    expect(seen).toBe(expected)
    expect(contentType).toContain('application/json')
  })

  it('direct-request headers follow the same token rule', () => {
    expect(directHeaders({ Accept: 'text/event-stream' })).toEqual({
      'Content-Type': 'application/json',
      Accept: 'text/event-stream',
    })
    localStorage.setItem(STORAGE_KEYS.token, 't2')
    expect(directHeaders().Authorization).toBe('Bearer t2')
  })
})

describe('401 rule', () => {
  it('clears the stored session and still rejects with the service message', async () => {
    localStorage.setItem(STORAGE_KEYS.token, 'old')
    localStorage.setItem(STORAGE_KEYS.user, '{"id":1}')
    localStorage.setItem(STORAGE_KEYS.apiBase, DEFAULT_BASE)
    server.use(http.get(at('/api/mobile/books'), () => HttpResponse.json({ message: '登录已过期' }, { status: 401 })))
    const err = await api.get('/api/mobile/books').catch((e) => e)
    expect(errorStatus(err)).toBe(401)
    expect(errorMessage(err, '加载失败')).toBe('登录已过期')
    expect(localStorage.getItem(STORAGE_KEYS.token)).toBeNull()
    expect(localStorage.getItem(STORAGE_KEYS.user)).toBeNull()
    expect(localStorage.getItem(STORAGE_KEYS.apiBase)).toBe(DEFAULT_BASE)
  })

  it.each([403, 422, 500])('status %i keeps the stored session', async (status) => {
    localStorage.setItem(STORAGE_KEYS.token, 'keep')
    localStorage.setItem(STORAGE_KEYS.user, '{"id":1}')
    server.use(http.get(at('/api/x'), () => HttpResponse.json({}, { status })))
    const err = await api.get('/api/x').catch((e) => e)
    expect(errorStatus(err)).toBe(status)
    expect(errorMessage(err, '操作失败')).toBe('操作失败')
    expect(localStorage.getItem(STORAGE_KEYS.token)).toBe('keep')
  })

  it('a network failure has no status and falls back', async () => {
    server.use(http.get(at('/api/x'), () => HttpResponse.error()))
    const err = await api.get('/api/x').catch((e) => e)
    expect(errorStatus(err)).toBeUndefined()
    expect(errorMessage(err, '加载失败')).toBe('加载失败')
  })
})

describe('timeouts', () => {
  it('a per-call timeout of 0 disables the timeout for that call only', async () => {
    const seen: number[] = []
    const id = api.interceptors.request.use((config) => {
      seen.push(config.timeout ?? -1)
      return config
    })
    server.use(http.get(at('/api/t'), () => HttpResponse.json({ data: 1 })))
    try {
      await api.get('/api/t', { timeout: 0 })
      await api.get('/api/t')
    } finally {
      api.interceptors.request.eject(id)
    }
    expect(seen).toEqual([0, 30000])
  })
})

describe('transport errors', () => {
  it('read in Chinese, never the library\'s "Network Error"', async () => {
    server.use(http.get(at('/api/down'), () => HttpResponse.error()))
    const err = await api.get('/api/down').catch((e: unknown) => e)
    expect(errorText(err)).toBe(NETWORK_ERROR_TEXT)
    expect(errorMessage(err, `登录失败：${errorText(err)}`)).toBe('登录失败：网络连接失败，请检查本地服务是否在运行')
    expect(errorText(new TypeError('Failed to fetch'))).toBe(NETWORK_ERROR_TEXT)
  })

  it('an answered failure keeps its own text', async () => {
    server.use(http.get(at('/api/bad'), () => HttpResponse.json({ message: '参数错误' }, { status: 422 })))
    const err = await api.get('/api/bad').catch((e: unknown) => e)
    expect(errorText(err)).not.toBe(NETWORK_ERROR_TEXT)
    expect(errorMessage(err, 'x')).toBe('参数错误')
  })
})
