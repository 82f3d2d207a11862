// Load smoke: 50 writers, each saving one chapter from two clients at once for 10 s with conflict tokens
// (`if_unchanged_since`). Afterwards every stored chapter holds exactly the last save the service acknowledged,
// and the service kept answering its health check throughout.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { startService } from './lib/service.mjs'

const WRITERS = 50
const RUN_MS = 10000

let service
before(async () => {
  service = await startService({ frontend: false })
})
after(async () => {
  await service?.stop()
})

async function call(method, path, token, body) {
  const res = await fetch(service.baseUrl + path, {
    method,
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(20000),
  })
  const json = await res.json().catch(() => null)
  return { status: res.status, json }
}

/** Registers a new writer by SMS code (read from the service log) and gives back their token. */
async function newWriter(i) {
  const phone = `139${String(10000000 + i).slice(-8)}`
  const sent = await call('POST', '/api/v1/verificationCodes', null, { phone })
  assert.equal(sent.status, 201, JSON.stringify(sent.json))
  const [, code] = await service.waitForLog(new RegExp(`SMS code for ${phone}: (\\d{4})`))
  const signed = await call('POST', '/api/v1/authorizations/sms', null, { verification_key: sent.json.key, verification_code: code })
  assert.equal(signed.status, 201, JSON.stringify(signed.json))
  const token = signed.json.access_token
  const book = await call('POST', '/api/mobile/notebook/books', token, { name: `压力测试${i}` })
  assert.equal(book.status, 200, JSON.stringify(book.json))
  const chapter = await call('POST', `/api/mobile/notebook/books/${book.json.data.id}/chapters`, token, { name: '第一章', content: '' })
  assert.equal(chapter.status, 200, JSON.stringify(chapter.json))
  return { token, chapterId: chapter.json.data.id, base: chapter.json.data.updated_at, acks: [] }
}

/** One client's save loop: saves on top of the version it last saw; a conflict hands it the newer version. */
async function client(writer, name, deadline) {
  let base = writer.base
  let n = 0
  let conflicts = 0
  while (Date.now() < deadline) {
    const content = `${name} 第${n++}次保存`
    const r = await call('PATCH', `/api/mobile/notebook/chapters/${writer.chapterId}`, writer.token, { content, if_unchanged_since: base })
    assert.equal(r.status, 200, JSON.stringify(r.json))
    if (r.json.code === 409) {
      conflicts++
      base = r.json.data.remote_updated_at
      continue
    }
    assert.equal(r.json.data.content, content)
    writer.acks.push({ content, stamp: Date.parse(r.json.data.updated_at), updatedAt: r.json.data.updated_at })
    base = r.json.data.updated_at
  }
  return conflicts
}

test('50 writers saving from two clients each: every chapter holds the last acknowledged save', { timeout: 180000 }, async () => {
  const writers = []
  // Registration in small batches keeps the log waits short.
  for (let i = 0; i < WRITERS; i += 10) {
    writers.push(...(await Promise.all(Array.from({ length: Math.min(10, WRITERS - i) }, (_, k) => newWriter(i + k)))))
  }

  const deadline = Date.now() + RUN_MS
  let healthChecks = 0
  const health = (async () => {
    while (Date.now() < deadline) {
      const r = await call('GET', '/api/health')
      assert.equal(r.status, 200)
      healthChecks++
      await new Promise((resolve) => setTimeout(resolve, 250))
    }
  })()
  const conflicts = await Promise.all(writers.flatMap((w) => [client(w, 'A', deadline), client(w, 'B', deadline)]))
  await health
  assert.ok(healthChecks > 0, 'the health check answered while the writers saved')

  let saves = 0
  for (const w of writers) {
    assert.ok(w.acks.length > 0, 'every writer had at least one save acknowledged')
    saves += w.acks.length
    // Version stamps strictly increase, so the acknowledged save with the highest stamp is the last one.
    const stamps = new Set(w.acks.map((a) => a.updatedAt))
    assert.equal(stamps.size, w.acks.length, 'two acknowledged saves share a version stamp')
    const last = w.acks.reduce((a, b) => (b.stamp > a.stamp ? b : a))
    const stored = await call('GET', `/api/mobile/notebook/chapters/${w.chapterId}`, w.token)
    assert.equal(stored.status, 200)
    assert.equal(stored.json.data.content, last.content)
    assert.equal(stored.json.data.updated_at, last.updatedAt)
  }
  const totalConflicts = conflicts.reduce((a, b) => a + b, 0)
  assert.ok(totalConflicts > 0, 'two clients saving one chapter must meet conflicts')
  console.log(`${saves} acknowledged saves, ${totalConflicts} conflicts, ${healthChecks} health checks`)
})
