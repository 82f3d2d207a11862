// QR sign-in end to end: the desktop's sign-in page draws a code, a second device (its own browser context, as a
// phone would be) opens the service's scanner page, signs in there and confirms, and the desktop lands in the
// workspace. Every wait has its own time limit and every page and context is closed in `finally`, so a fault
// shows as a failure with its step named instead of a file that never ends.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { startService, repoRoot } from './lib/service.mjs'
import { launchBrowser, newContext } from './lib/browser.mjs'

const STEP_MS = 20000

let service
let browser
let demo

/** Fails with the step's name when `promise` does not settle within `ms`. */
function within(step, promise, ms = STEP_MS) {
  let timer
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${step}: no result within ${ms} ms`)), ms)
  })
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer))
}

/** Closing must not hold the file either: a browser that does not close in time is left to `after`. */
async function closeQuietly(what, closable) {
  await within(`close ${what}`, closable.close(), 10000).catch((err) => console.warn(`# ${err.message}`))
}

/** The demo writer's account: the service prints it on first start; the seed file holds the same values. */
async function demoWriter(svc) {
  const seed = JSON.parse(readFileSync(join(repoRoot, 'service', 'seed.json'), 'utf8')).demo_writer
  const m = await svc.waitForLog(/demo writer account: (.+?) \(phone (\d+)\), password: (\S+)/).catch(() => null)
  return m ? { name: m[1], phone: m[2], password: m[3] } : { name: seed.name, phone: seed.phone, password: seed.password }
}

before(async () => {
  // This file's own service: nothing another test did (tickets, sign-in failures) can change what it sees.
  service = await startService()
  demo = await demoWriter(service)
  browser = await within('launch the browser', launchBrowser(), 60000)
})

after(async () => {
  if (browser) await closeQuietly('browser', browser)
  await service?.stop()
})

describe('QR sign-in', { timeout: 120000 }, () => {
  it('signs in by QR code confirmed on the service page from another device', async () => {
    const desktop = await newContext(browser, service.baseUrl)
    const phoneContext = await browser.newContext({ viewport: { width: 390, height: 844 } })
    try {
      const page = await desktop.newPage()
      page.setDefaultTimeout(STEP_MS)
      await page.goto(`${service.baseUrl}/`)
      await page.waitForURL(/#\/login$/)
      await page.locator('.login-card').waitFor()

      const created = page.waitForResponse((r) => r.url().includes('/api/v1/qr-login/create'))
      await page.getByText('扫码登录', { exact: true }).click()
      const { data } = await within('read the new ticket', (await created).json())
      assert.ok(data.ticket)
      assert.ok(data.poll_secret, 'the creating client receives the poll secret')
      await page.locator('.qr-status').filter({ hasText: /s 后过期$/ }).waitFor()
      // The code is drawn on the canvas (some dark pixels).
      const dark = await within(
        'count dark pixels',
        page.locator('.qr-canvas').evaluate((c) => {
          const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data
          let n = 0
          for (let i = 0; i < px.length; i += 4) if (px[i] < 80) n++
          return n
        }),
      )
      assert.ok(dark > 1000, `expected a drawn code, got ${dark} dark pixels`)

      // Someone who learns the ticket (it is in the code) cannot collect the token without the secret.
      const stranger = await fetch(`${service.baseUrl}/api/v1/qr-login/poll?ticket=${encodeURIComponent(data.ticket)}`)
      assert.equal(stranger.status, 404)

      const phone = await phoneContext.newPage()
      phone.setDefaultTimeout(STEP_MS)
      await phone.goto(data.qr_url)
      // Before the password check the page names no account.
      assert.ok(!(await phone.content()).includes(demo.name))
      await page.locator('.qr-status').filter({ hasText: '已扫码，等你在手机上确认' }).waitFor()
      await phone.locator('#username').fill(demo.name)
      await phone.locator('#password').fill(demo.password)
      const confirmed = phone.waitForResponse((r) => r.request().method() === 'POST' && r.url().includes(`/dev/qr/${data.ticket}`))
      await phone.locator('button[type=submit]').click()
      assert.equal((await confirmed).status(), 200)
      await phone.getByText('已确认登录').waitFor()
      assert.ok((await phone.content()).includes(demo.name), 'after the password check the page names the account')

      await page.waitForURL(/#\/workspace$/)
      await page.locator('.sidebar-user .user-name').filter({ hasText: demo.name }).waitFor()
      await page.getByText('扫码登录成功').first().waitFor()
      assert.ok(!service.log().includes(data.ticket), 'the request log must not show the ticket')
    } finally {
      await closeQuietly('phone context', phoneContext)
      await closeQuietly('desktop context', desktop)
    }
  })
})
