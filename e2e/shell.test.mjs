// The shell end to end: route guard, sidebar routes, theme persistence, the notification bell and a revoked token,
// against a fresh local service serving the built interface.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { startService, repoRoot } from './lib/service.mjs'
import { call } from './lib/call.mjs'
import { launchBrowser, newContext } from './lib/browser.mjs'

let service
let browser
let demo

async function apiSignIn() {
  const { access_token: token } = await call(service, null, 'POST', '/api/v1/authorizations', { username: demo.phone, password: demo.password })
  const user = await call(service, token, 'GET', '/api/v1/user')
  return { token, user }
}

/** A browser context whose local storage already holds a session (sign-in itself is covered by the login suite). */
async function signedInContext() {
  const session = await apiSignIn()
  const context = await newContext(browser, service.baseUrl)
  await context.addInitScript(({ token, user }) => {
    if (!sessionStorage.getItem('seeded')) {
      localStorage.setItem('inkden_token', token)
      localStorage.setItem('inkden_user', JSON.stringify(user))
      // The workspace's one-time invitation prompt would cover the sidebar; these tests are about the shell.
      localStorage.setItem('inkden_invite_banner_shown', '1')
      sessionStorage.setItem('seeded', '1')
    }
  }, session)
  return { context, session }
}

before(async () => {
  service = await startService()
  demo = JSON.parse(readFileSync(join(repoRoot, 'service', 'seed.json'), 'utf8')).demo_writer
  const m = await service.waitForLog(/demo writer account: .+? \(phone (\d+)\), password: (\S+)/).catch(() => null)
  if (m) demo = { ...demo, phone: m[1], password: m[2] }
  browser = await launchBrowser()
})

after(async () => {
  await browser?.close()
  await service?.stop()
})

describe('shell', () => {
  it('sends a visitor without a session to the sign-in page, also from the mini-window route', async () => {
    const context = await newContext(browser, service.baseUrl)
    try {
      const page = await context.newPage()
      for (const path of ['/#/editor/5', '/#/overlay/12', '/#/workspace']) {
        await page.goto(`${service.baseUrl}${path}`)
        await page.waitForURL(/#\/login$/)
      }
    } finally {
      await context.close()
    }
  })

  it('every sidebar entry resolves to a page inside the layout', async () => {
    const { context } = await signedInContext()
    const errors = []
    try {
      const page = await context.newPage()
      page.on('pageerror', (e) => errors.push(String(e)))
      await page.goto(`${service.baseUrl}/#/stats`)
      await page.locator('.app-sidebar').waitFor()
      const labels = await page.locator('.nav-entry').allInnerTexts()
      assert.ok(labels.map((l) => l.trim()).includes('反馈审核'), 'the demo writer is an administrator')
      for (const label of labels) {
        await page.locator('.nav-entry', { hasText: label.trim() }).first().click()
        await page.locator('.nav-entry.active', { hasText: label.trim() }).waitFor()
        await page.waitForFunction(() => document.querySelector('.content')?.children.length > 0)
      }
      // The mini-window route renders outside the main layout.
      await page.goto(`${service.baseUrl}/#/overlay/0`)
      await page.waitForURL(/#\/overlay\/0$/)
      await page.waitForFunction(() => !document.querySelector('.app-sidebar') && document.querySelector('#app')?.children.length > 0)
      assert.deepEqual(errors, [])
    } finally {
      await context.close()
    }
  })

  it('keeps the theme across a reload', async () => {
    const { context } = await signedInContext()
    try {
      const page = await context.newPage()
      await page.goto(`${service.baseUrl}/#/stats`)
      const button = page.locator('.theme-button')
      await button.waitFor()
      assert.equal((await button.innerText()).trim(), '深色模式')
      await button.click()
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark')
      await page.reload()
      await page.locator('.theme-button', { hasText: '浅色模式' }).waitFor()
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark')
      assert.equal(await page.evaluate(() => localStorage.getItem('inkden_theme')), 'dark')
      const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor)
      assert.equal(bg, 'rgb(22, 19, 17)')
    } finally {
      await context.close()
    }
  })

  it('the bell shows the unread count and "全部已读" clears it', async () => {
    const { context, session } = await signedInContext()
    try {
      const count = await call(service, session.token, 'GET', '/api/mobile/notifications/unread-count')
      assert.ok(count.count > 0, 'the seed holds unread notifications')
      const page = await context.newPage()
      await page.goto(`${service.baseUrl}/#/stats`)
      await page.locator('.bell-badge', { hasText: String(count.count) }).waitFor()
      await page.locator('.bell-button').click()
      await page.locator('.bell-item').first().waitFor()
      await page.locator('.bell-link', { hasText: '全部已读' }).click()
      await page.locator('.bell-badge').waitFor({ state: 'detached' })
      assert.equal(await page.locator('.bell-item-dot').count(), 0)
      await page.reload()
      await page.locator('.bell-button').waitFor()
      await page.waitForResponse((r) => r.url().includes('/notifications/unread-count')).catch(() => undefined)
      await page.waitForTimeout(300)
      assert.equal(await page.locator('.bell-badge').count(), 0)
    } finally {
      await context.close()
    }
  })

  it('a revoked token makes the next navigation land on the sign-in page', async () => {
    const { context, session } = await signedInContext()
    try {
      const page = await context.newPage()
      await page.goto(`${service.baseUrl}/#/stats`)
      await page.locator('.app-sidebar').waitFor()
      // The page's own first calls must be answered before the token goes: one still in flight would meet the
      // revoked token, clear the session and send the reload below to the sign-in page already.
      await page.waitForLoadState('networkidle')
      await call(service, session.token, 'DELETE', '/api/v1/authorizations/current')
      // The next service call answers 401, which clears the stored session; the page itself stays.
      await page.reload()
      await page.waitForFunction(() => localStorage.getItem('inkden_token') === null)
      assert.match(page.url(), /#\/stats$/)
      await page.locator('.nav-entry', { hasText: '排行榜' }).click()
      await page.waitForURL(/#\/login$/)
      await page.locator('.login-card').waitFor()
    } finally {
      await context.close()
    }
  })
})
