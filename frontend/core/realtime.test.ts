import { afterEach, describe, expect, it, vi } from 'vitest'
import { http, HttpResponse, ws } from 'msw'
import { broadcastEndpoint, disconnectRealtime, getRealtime, hasRealtime, leave, listen, onSubscriptionError, privateChannel } from './realtime'
import { STORAGE_KEYS } from './http'
import { settings } from './settings'
import { useMockService } from '@/test/msw'

// The browser build of the protocol client (the one the bundle ships), so it talks through the page's WebSocket.
vi.mock('pusher-js', async () => {
  // @ts-expect-error the browser build ships without its own type declarations
  const web = await import('pusher-js/dist/web/pusher.js')
  return { default: web.default }
})

const server = useMockService()

interface AuthRequest {
  url: string
  authorization: string | null
  contentType: string | null
  body: Record<string, string>
}

/** A tiny Pusher-protocol server: hands out a socket id, answers subscriptions, records what the client sends. */
function fakeBroadcaster(base: string) {
  const endpoint = broadcastEndpoint(base)
  const link = ws.link(`ws://${endpoint.host}:${endpoint.port}/app/${settings.broadcasting.key}*`)
  const sent: Array<{ event: string; data: Record<string, unknown> }> = []
  const auths: AuthRequest[] = []
  const connections: Array<{ send: (data: string) => void }> = []
  server.use(
    link.addEventListener('connection', ({ client }) => {
      connections.push(client)
      client.send(JSON.stringify({ event: 'pusher:connection_established', data: JSON.stringify({ socket_id: '123.456', activity_timeout: 30 }) }))
      client.addEventListener('message', (event) => {
        const msg = JSON.parse(String(event.data))
        sent.push(msg)
        if (msg.event === 'pusher:subscribe') {
          client.send(JSON.stringify({ event: 'pusher_internal:subscription_succeeded', channel: msg.data.channel, data: '{}' }))
        }
      })
    }),
    http.post(`${base}/broadcasting/auth`, async ({ request }) => {
      const form = new URLSearchParams(await request.text())
      auths.push({
        url: request.url,
        authorization: request.headers.get('authorization'),
        contentType: request.headers.get('content-type'),
        body: Object.fromEntries(form),
      })
      return HttpResponse.json({ auth: `${settings.broadcasting.key}:signature` })
    }),
  )
  const broadcast = (channel: string, event: string, data: unknown) => {
    for (const c of connections) c.send(JSON.stringify({ event, channel, data: JSON.stringify(data) }))
  }
  return { sent, auths, broadcast }
}

async function until(check: () => boolean, ms = 2000): Promise<void> {
  const end = Date.now() + ms
  while (!check()) {
    if (Date.now() > end) throw new Error('condition not reached')
    await new Promise((r) => setTimeout(r, 5))
  }
}

afterEach(() => disconnectRealtime())

describe('broadcast endpoint', () => {
  it.each([
    ['http://127.0.0.1:41234', { host: '127.0.0.1', port: 41234, tls: false }],
    ['https://svc.example', { host: 'svc.example', port: 443, tls: true }],
    ['http://localhost', { host: 'localhost', port: 80, tls: false }],
  ])('follows the service base %s in the local profile', (base, expected) => {
    expect(settings.broadcasting.follow_api_base).toBe(true)
    expect(broadcastEndpoint(base)).toEqual(expected)
  })
})

describe('realtime client', () => {
  it('is created once per document until disconnected', () => {
    expect(hasRealtime()).toBe(false)
    fakeBroadcaster(settings.api_base)
    const first = getRealtime()
    expect(getRealtime()).toBe(first)
    disconnectRealtime()
    expect(hasRealtime()).toBe(false)
    expect(getRealtime()).not.toBe(first)
    disconnectRealtime()
    disconnectRealtime() // nothing to close: no error
  })

  it('authorises private channels with the base and token read at creation', async () => {
    const base = 'http://127.0.0.1:45001'
    localStorage.setItem(STORAGE_KEYS.apiBase, base)
    localStorage.setItem(STORAGE_KEYS.token, 'tok-a')
    const { auths, sent } = fakeBroadcaster(base)
    privateChannel('room.7')
    // Changes after creation do not move the connection.
    localStorage.setItem(STORAGE_KEYS.apiBase, 'http://127.0.0.1:45999')
    localStorage.setItem(STORAGE_KEYS.token, 'tok-b')
    await until(() => sent.some((m) => m.event === 'pusher:subscribe'))
    expect(auths).toEqual([
      {
        url: `${base}/broadcasting/auth`,
        authorization: 'Bearer tok-a',
        contentType: expect.stringContaining('application/x-www-form-urlencoded'),
        body: { socket_id: '123.456', channel_name: 'private-room.7' },
      },
    ])
    expect(sent.find((m) => m.event === 'pusher:subscribe')!.data).toMatchObject({
      channel: 'private-room.7',
      auth: `${settings.broadcasting.key}:signature`,
    })
  })

  it('sends no authorization header when no token was stored', async () => {
    const { auths } = fakeBroadcaster(settings.api_base)
    privateChannel('conversation.3')
    await until(() => auths.length === 1)
    expect(auths[0].authorization).toBeNull()
  })

  it('two subscribers share one subscription and one leave ends it for both', async () => {
    localStorage.setItem(STORAGE_KEYS.token, 'tok')
    const { sent, broadcast } = fakeBroadcaster(settings.api_base)
    const a = privateChannel('room.5')
    const b = privateChannel('room.5')
    expect(b).toBe(a)
    const gotA: unknown[] = []
    const gotB: unknown[] = []
    listen(a, '.words.updated', (p) => gotA.push(p))
    listen(b, '.words.updated', (p) => gotB.push(p))
    await until(() => sent.some((m) => m.event === 'pusher:subscribe'))
    await new Promise((r) => setTimeout(r, 20))
    broadcast('private-room.5', 'words.updated', { user_id: 1, words: 10 })
    await until(() => gotA.length === 1 && gotB.length === 1)
    expect(gotA[0]).toEqual({ user_id: 1, words: 10 })
    expect(sent.filter((m) => m.event === 'pusher:subscribe')).toHaveLength(1)

    leave('room.5')
    await until(() => sent.some((m) => m.event === 'pusher:unsubscribe'))
    expect(sent.filter((m) => m.event === 'pusher:unsubscribe').map((m) => m.data.channel)).toEqual(['private-room.5'])
    broadcast('private-room.5', 'words.updated', { user_id: 1, words: 20 })
    await new Promise((r) => setTimeout(r, 30))
    expect(gotA).toHaveLength(1)
    expect(gotB).toHaveLength(1)
    // A new request subscribes afresh.
    privateChannel('room.5')
    await until(() => sent.filter((m) => m.event === 'pusher:subscribe').length === 2)
  })

  it('event names with a leading dot are taken exactly; without it the namespace is added', async () => {
    localStorage.setItem(STORAGE_KEYS.token, 'tok')
    const { sent, broadcast } = fakeBroadcaster(settings.api_base)
    const ch = privateChannel('room.8')
    const exact: unknown[] = []
    const namespaced: unknown[] = []
    listen(ch, '.room.started', (p) => exact.push(p))
    listen(ch, 'room.started', (p) => namespaced.push(p))
    await until(() => sent.some((m) => m.event === 'pusher:subscribe'))
    await new Promise((r) => setTimeout(r, 20))
    broadcast('private-room.8', 'room.started', { id: 8 })
    await until(() => exact.length === 1)
    expect(namespaced).toHaveLength(0)
  })

  it('leaving a name never subscribed does nothing', async () => {
    const { sent } = fakeBroadcaster(settings.api_base)
    leave('room.1') // no connection yet: nothing is created
    expect(hasRealtime()).toBe(false)
    getRealtime()
    leave('room.1')
    await new Promise((r) => setTimeout(r, 30))
    expect(sent.filter((m) => m.event === 'pusher:unsubscribe')).toHaveLength(0)
  })

  it('a channel authorisation refused with 403 reaches the subscription error handler, after the call returned', async () => {
    localStorage.setItem(STORAGE_KEYS.token, 'tok')
    const { sent } = fakeBroadcaster(settings.api_base)
    // This test's answer comes first: the authorisation of this channel is refused.
    server.use(http.post(`${settings.api_base}/broadcasting/auth`, () => HttpResponse.json({ message: '无权访问' }, { status: 403 })))
    const errors: unknown[] = []
    const ch = privateChannel('room.9')
    onSubscriptionError(ch, (e) => errors.push(e))
    expect(errors).toEqual([])
    await until(() => errors.length === 1)
    expect(errors[0]).toMatchObject({ status: 403 })
    expect(sent.some((m) => m.event === 'pusher:subscribe')).toBe(false)
  })
})
