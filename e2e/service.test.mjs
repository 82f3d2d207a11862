// inkden-local as a process: seeded account printed at first start, SMS codes in the log, the QR scanner page,
// the built interface served at `/`, and a clean stop.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync, existsSync, statSync } from 'node:fs'
import { join } from 'node:path'
import { startService, repoRoot } from './lib/service.mjs'
import { call, request } from './lib/call.mjs'

const seed = JSON.parse(readFileSync(join(repoRoot, 'service', 'seed.json'), 'utf8'))
const frontendBuilt = existsSync(join(repoRoot, 'build', 'frontend', 'index.html'))

let service
before(async () => {
  service = await startService({ frontend: frontendBuilt })
})
after(async () => {
  await service?.stop()
})

const post = (path, json) => request(service, 'POST', path, { json })

test('first start prints the demo account, listening address and keeps the secret private', async () => {
  await service.waitForLog(new RegExp(`demo writer account: ${seed.demo_writer.name}`))
  await service.waitForLog(new RegExp(`listening on http://127\\.0\\.0\\.1:${service.port}`))
  const secret = join(service.dataDir, 'broadcasting.secret')
  assert.equal(statSync(secret).mode & 0o777, 0o600)
  assert.ok(!service.log().includes(readFileSync(secret, 'utf8').trim()), 'secret must not be logged')
})

test('an SMS code appears in the log and signs a new number up', async () => {
  const phone = '13512345678'
  const res = await post('/api/v1/verificationCodes', { phone })
  assert.equal(res.status, 201)
  const { key } = res.body
  const [, code] = await service.waitForLog(new RegExp(`SMS code for ${phone}: (\\d{4})`))
  const signIn = await post('/api/v1/authorizations/sms', { verification_key: key, verification_code: code })
  assert.equal(signIn.status, 201)
  const { access_token } = signIn.body
  const me = await call(service, access_token, 'GET', '/api/v1/user')
  assert.equal(me.name, '墨友5678')
  await service.waitForLog(/POST \/api\/v1\/authorizations\/sms 201/)
})

test('the QR page confirms a desktop sign-in with the account password', async () => {
  const created = (await post('/api/v1/qr-login/create', { device_label: '桌面端 · macOS' })).body
  const { ticket, qr_url, poll_secret } = created.data
  const page = await fetch(qr_url)
  assert.equal(page.status, 200)
  const html = await page.text()
  assert.match(html, /确认登录/)
  assert.ok(!html.includes(seed.demo_writer.name), 'the account name is shown only after the password check')
  const form = new URLSearchParams({ username: seed.demo_writer.name, password: seed.demo_writer.password })
  const confirm = await fetch(`${qr_url}/confirm`, { method: 'POST', body: form })
  assert.equal(confirm.status, 200)
  const pollUrl = `${service.baseUrl}/api/v1/qr-login/poll?ticket=${encodeURIComponent(ticket)}`
  // The ticket alone (it is in the code, and once was in the log) collects nothing.
  assert.equal((await fetch(pollUrl)).status, 404)
  const poll = await (await fetch(`${pollUrl}&poll_secret=${encodeURIComponent(poll_secret)}`)).json()
  assert.equal(poll.data.status, 'confirmed')
  assert.ok(poll.data.access_token)
  const again = await (await fetch(`${pollUrl}&poll_secret=${encodeURIComponent(poll_secret)}`)).json()
  assert.equal(again.data.status, 'used')
  assert.equal(again.data.access_token, undefined)
  await service.waitForLog(/POST \/dev\/qr\/\{ticket\}\/confirm 200/)
  assert.ok(!service.log().includes(ticket), 'the request log must not show the ticket')
})

test('the built interface is served at / with its content types', { skip: !frontendBuilt && 'interface not built' }, async () => {
  const index = await fetch(`${service.baseUrl}/`)
  assert.equal(index.status, 200)
  assert.match(index.headers.get('content-type'), /^text\/html/)
  const html = await index.text()
  const script = html.match(/src="(\/[^"]+\.js)"/)
  if (script) {
    const js = await fetch(service.baseUrl + script[1])
    assert.equal(js.status, 200)
    assert.match(js.headers.get('content-type'), /^text\/javascript/)
  }
  assert.equal(index.headers.get('x-content-type-options'), 'nosniff')
  assert.match(index.headers.get('content-security-policy') ?? '', /script-src 'self';/)
  const deep = await fetch(`${service.baseUrl}/some/client/route`)
  assert.equal(deep.status, 200)
  assert.equal(await deep.text(), html)
})
