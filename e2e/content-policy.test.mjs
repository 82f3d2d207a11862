// The interface under the service's content security policy: every main page renders and none of them trips the
// policy (a refused script, style, image, request or WebSocket is reported as a violation event and on the console).
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { startService, repoRoot } from './lib/service.mjs'
import { launchBrowser, newContext } from './lib/browser.mjs'

let service
let browser

function within(step, promise, ms = 20000) {
  let timer
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${step}: no result within ${ms} ms`)), ms)
  })
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer))
}

before(async () => {
  service = await startService()
  browser = await within('launch the browser', launchBrowser(), 60000)
})

after(async () => {
  if (browser) await within('close the browser', browser.close(), 10000).catch((e) => console.warn(`# ${e.message}`))
  await service?.stop()
})

async function api(method, path, token, body) {
  const res = await fetch(service.baseUrl + path, {
    method,
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  assert.ok(res.ok, `${method} ${path} answered ${res.status}`)
  return res.json()
}

test('main pages load under the content security policy without a violation', { timeout: 180000 }, async () => {
  const seed = JSON.parse(readFileSync(join(repoRoot, 'service', 'seed.json'), 'utf8')).demo_writer
  const { access_token: token } = await api('POST', '/api/v1/authorizations', null, { username: seed.phone, password: seed.password })
  const user = await api('GET', '/api/v1/user', token)
  const book = (await api('POST', '/api/mobile/notebook/books', token, { name: '策略检查' })).data
  const chapter = (await api('POST', `/api/mobile/notebook/books/${book.id}/chapters`, token, { name: '第一章', content: '正文' })).data

  const index = await fetch(`${service.baseUrl}/`)
  assert.match(index.headers.get('content-security-policy') ?? '', /default-src 'self'/)

  const context = await newContext(browser, service.baseUrl)
  const violations = []
  try {
    await context.addInitScript(({ token, user }) => {
      localStorage.setItem('inkden_token', token)
      localStorage.setItem('inkden_user', JSON.stringify(user))
      localStorage.setItem('inkden_invite_banner_shown', '1')
      document.addEventListener('securitypolicyviolation', (e) => {
        console.error(`csp violation: ${e.violatedDirective} ${e.blockedURI}`)
      })
    }, { token, user })
    const page = await context.newPage()
    page.setDefaultTimeout(20000)
    page.on('console', (m) => {
      if (/csp violation|Content Security Policy/i.test(m.text())) violations.push(`${page.url()}: ${m.text()}`)
    })
    const pages = [
      ['/#/login', null],
      ['/#/workspace', '.sidebar-user'],
      ['/#/create', '.sidebar-user'],
      [`/#/editor/${book.id}/${chapter.id}`, '.sidebar-user'],
      ['/#/room', '.sidebar-user'],
      [`/#/worldbuild/${book.id}`, '.sidebar-user'],
    ]
    for (const [path, ready] of pages) {
      await page.goto(service.baseUrl + path)
      if (ready) await page.locator(ready).first().waitFor()
      // Give late requests (images, the broadcasting socket) a moment to be refused if they would be.
      await page.waitForLoadState('networkidle').catch(() => {})
    }
    // The broadcasting socket is allowed: the page can open one to its own service.
    const opened = await page.evaluate(
      (url) =>
        new Promise((resolve) => {
          const ws = new WebSocket(url)
          ws.onopen = () => {
            ws.close()
            resolve(true)
          }
          ws.onerror = () => resolve(false)
        }),
      `ws://127.0.0.1:${service.port}/app/${JSON.parse(readFileSync(join(repoRoot, 'config', 'local.json'), 'utf8')).broadcasting?.key ?? ''}?protocol=7`,
    )
    assert.equal(opened, true, 'the page could not open a WebSocket to its service')
    assert.deepEqual(violations, [])
  } finally {
    await within('close the context', context.close(), 10000).catch((e) => console.warn(`# ${e.message}`))
  }
})
