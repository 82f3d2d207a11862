// The real pusher-js client against a running inkden-local: private channel authorisation with a bearer token,
// delivery of a server event, refusals reported as subscription errors, and protocol errors for a wrong key.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import Pusher from 'pusher-js'
import WebSocket from 'ws'
import { startService, repoRoot } from './lib/service.mjs'
import { request } from './lib/call.mjs'

const settings = JSON.parse(readFileSync(join(repoRoot, 'config', 'local.json'), 'utf8'))
const seed = JSON.parse(readFileSync(join(repoRoot, 'service', 'seed.json'), 'utf8'))
const appKey = settings.broadcasting.key

let service
before(async () => {
  service = await startService({ frontend: false, args: ['--test-hooks'] })
})
after(async () => {
  await service?.stop()
})

async function signInDemo() {
  const res = await request(service, 'POST', '/api/v1/authorizations', {
    json: { username: seed.demo_writer.name, password: seed.demo_writer.password },
  })
  assert.equal(res.status, 201)
  return res.body.access_token
}

function client(token) {
  return new Pusher(appKey, {
    cluster: 'local',
    wsHost: '127.0.0.1',
    wsPort: service.port,
    forceTLS: false,
    enabledTransports: ['ws'],
    disableStats: true,
    channelAuthorization: {
      endpoint: `${service.baseUrl}/broadcasting/auth`,
      transport: 'ajax',
      headers: token ? { Authorization: `Bearer ${token}` } : {},
    },
  })
}

function once(target, event, ms = 5000) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no ${event} within ${ms} ms`)), ms)
    target.bind(event, (data) => {
      clearTimeout(timer)
      resolve(data)
    })
  })
}

async function connected(pusher) {
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('not connected')), 5000)
    pusher.connection.bind('connected', () => {
      clearTimeout(timer)
      resolve()
    })
  })
}

test('a signed-in writer subscribes to a private channel and receives a published event', async () => {
  const token = await signInDemo()
  const me = await request(service, 'GET', '/api/v1/user', { token })
  const pusher = client(token)
  try {
    await connected(pusher)
    assert.match(pusher.connection.socket_id, /^\d+\.\d+$/)
    const channel = pusher.subscribe(`private-user.${me.body.id}`)
    await once(channel, 'pusher:subscription_succeeded')

    // A new notification for the writer is announced on their channel.
    const received = once(channel, 'notification.created')
    const created = await request(service, 'POST', '/api/dev/notifications', {
      token,
      json: { type: 'system', title: '实时通道测试', body: '来自服务的推送' },
    })
    assert.equal(created.status, 201)
    const event = await received
    assert.equal(event.notification.title, '实时通道测试')
    assert.equal(event.notification.id, created.body.data.id)
    assert.equal(event.unread_count, 4)
  } finally {
    pusher.disconnect()
  }
})

test('refused subscriptions are reported as subscription errors', async () => {
  const token = await signInDemo()
  const pusher = client(token)
  try {
    await connected(pusher)
    // Not a member: the service refuses to sign.
    const other = pusher.subscribe('private-user.999999')
    const err = await once(other, 'pusher:subscription_error')
    assert.equal(err.status, 403)

    const room = pusher.subscribe('private-room.1')
    assert.equal((await once(room, 'pusher:subscription_error')).status, 403)
  } finally {
    pusher.disconnect()
  }

  // A revoked token cannot authorise any more.
  await request(service, 'DELETE', '/api/v1/authorizations/current', { token })
  const revoked = client(token)
  try {
    await connected(revoked)
    const me = revoked.subscribe('private-user.1')
    assert.equal((await once(me, 'pusher:subscription_error')).status, 401)
  } finally {
    revoked.disconnect()
  }
})

function rawSocket(path) {
  const ws = new WebSocket(`ws://127.0.0.1:${service.port}${path}`)
  const frames = []
  const waiters = []
  ws.on('message', (data) => {
    frames.push(JSON.parse(data.toString()))
    for (const w of waiters.splice(0)) w()
  })
  const next = (ms = 5000) =>
    new Promise((resolve, reject) => {
      const take = () => (frames.length ? resolve(frames.shift()) : waiters.push(take))
      setTimeout(() => reject(new Error('no frame')), ms)
      take()
    })
  const closed = new Promise((resolve) => ws.on('close', (code) => resolve(code)))
  return { ws, next, closed }
}

test('protocol: wrong key is refused with 4001; forged signatures and client events are refused', async () => {
  const wrong = rawSocket('/app/not-the-key?protocol=7&client=js&version=8.6.0')
  const err = await wrong.next()
  assert.equal(err.event, 'pusher:error')
  assert.equal(err.data.code, 4001)
  assert.equal(await wrong.closed, 4001)

  const s = rawSocket(`/app/${appKey}?protocol=7&client=js&version=8.6.0`)
  const hello = await s.next()
  assert.equal(hello.event, 'pusher:connection_established')
  const { socket_id, activity_timeout } = JSON.parse(hello.data)
  assert.ok(activity_timeout > 0)

  s.ws.send(JSON.stringify({ event: 'pusher:ping', data: {} }))
  assert.equal((await s.next()).event, 'pusher:pong')

  s.ws.send(JSON.stringify({ event: 'pusher:subscribe', data: { channel: 'private-user.1', auth: `${appKey}:00ff` } }))
  const refused = await s.next()
  assert.equal(refused.event, 'pusher:subscription_error')
  assert.equal(refused.channel, 'private-user.1')
  const refusedError = await s.next()
  assert.equal(refusedError.event, 'pusher:error')
  assert.equal(refusedError.data.code, 4009)

  // A genuine signature from the service opens the channel.
  const token = await signInDemo()
  const auth = await request(service, 'POST', '/broadcasting/auth', { token, form: { socket_id, channel_name: 'private-user.1' } })
  assert.equal(auth.status, 200)
  s.ws.send(JSON.stringify({ event: 'pusher:subscribe', data: { channel: 'private-user.1', auth: auth.body.auth } }))
  const ok = await s.next()
  assert.equal(ok.event, 'pusher_internal:subscription_succeeded')

  s.ws.send(JSON.stringify({ event: 'client-typing', channel: 'private-user.1', data: {} }))
  assert.equal((await s.next()).event, 'pusher:error')
  s.ws.close()
})
