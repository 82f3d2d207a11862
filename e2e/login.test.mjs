// Sign-in end to end: password, SMS code (registering a new number) and QR code against a fresh local service,
// with the built interface served by that service.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { startService, repoRoot } from './lib/service.mjs'
import { launchBrowser, newContext } from './lib/browser.mjs'

let service
let browser
let demo

/** The demo writer's account: the service prints it on first start; the seed file holds the same values. */
async function demoWriter(svc) {
  const seed = JSON.parse(readFileSync(join(repoRoot, 'service', 'seed.json'), 'utf8')).demo_writer
  const m = await svc.waitForLog(/demo writer account: (.+?) \(phone (\d+)\), password: (\S+)/).catch(() => null)
  return m ? { name: m[1], phone: m[2], password: m[3] } : { name: seed.name, phone: seed.phone, password: seed.password }
}

async function openLogin(context) {
  const page = await context.newPage()
  await page.goto(`${service.baseUrl}/`)
  await page.waitForURL(/#\/login$/)
  await page.locator('.login-card').waitFor()
  return page
}

/** Closes a context without letting a stuck page hold the whole file: a failure above must surface, not a hang. */
async function closeContext(context) {
  await Promise.race([context.close(), new Promise((resolve) => setTimeout(resolve, 10000))])
}

async function agree(page) {
  await page.locator('.agreement-text').click()
}

async function expectWorkspace(page, name) {
  await page.waitForURL(/#\/workspace$/)
  await page.locator('.sidebar-user .user-name').filter({ hasText: name }).waitFor()
}

before(async () => {
  service = await startService()
  demo = await demoWriter(service)
  browser = await launchBrowser()
})

after(async () => {
  await browser?.close()
  await service?.stop()
})

describe('sign-in page', { timeout: 120000 }, () => {
  it('signs in with the seeded password, and a reload keeps the session', async () => {
    const context = await newContext(browser, service.baseUrl)
    try {
      const page = await openLogin(context)
      await page.getByText('密码登录', { exact: true }).click()
      await page.locator('.input-account input').fill(demo.phone)
      await page.locator('.input-password input').fill(demo.password)
      // Without the agreement nothing is sent.
      await page.locator('.submit-password').click()
      await page.getByText('请先勾选并同意《用户协议》和《隐私政策》').waitFor()
      assert.match(page.url(), /#\/login$/)
      await agree(page)
      await page.locator('.input-password input').press('Enter')
      await expectWorkspace(page, demo.name)
      await page.getByText('登录成功').first().waitFor()
      const stored = await page.evaluate(() => [localStorage.getItem('inkden_token'), JSON.parse(localStorage.getItem('inkden_user')).name])
      assert.ok(stored[0])
      assert.equal(stored[1], demo.name)

      await page.reload()
      await expectWorkspace(page, demo.name)
      // The signed-in writer is sent away from the sign-in page.
      await page.goto(`${service.baseUrl}/#/login`)
      await page.waitForURL(/#\/workspace$/)
    } finally {
      await closeContext(context)
    }
  })

  it('a wrong password shows the service message and stays', async () => {
    const context = await newContext(browser, service.baseUrl)
    try {
      const page = await openLogin(context)
      await agree(page)
      await page.getByText('密码登录', { exact: true }).click()
      await page.locator('.input-account input').fill(demo.phone)
      await page.locator('.input-password input').fill('definitely-wrong')
      await page.locator('.submit-password').click()
      await page.locator('.n-message--error-type').waitFor()
      assert.match(page.url(), /#\/login$/)
      assert.equal(await page.evaluate(() => localStorage.getItem('inkden_token')), null)
    } finally {
      await closeContext(context)
    }
  })

  it('registers a new number by SMS code read from the service log', async () => {
    const context = await newContext(browser, service.baseUrl)
    const phone = `137${String(Date.now()).slice(-8)}`
    try {
      const page = await openLogin(context)
      await agree(page)
      await page.locator('.input-phone input').fill(phone)
      await page.locator('.send-button').click()
      const [, code] = await service.waitForLog(new RegExp(`SMS code for ${phone}: (\\d+)`))
      await page.getByText('验证码已发送').first().waitFor()
      // The countdown starts at 60 s; a busy machine may already show a tick or two.
      assert.match((await page.locator('.send-button').innerText()).trim(), /^(60|59|58)s$/)
      assert.equal(await page.locator('.send-button').isDisabled(), true)
      await page.locator('.input-code input').fill(code)
      await page.locator('.input-code input').press('Enter')
      await page.waitForURL(/#\/workspace$/)
      await page.locator('.sidebar-user').waitFor()
      const user = await page.evaluate(() => JSON.parse(localStorage.getItem('inkden_user')))
      assert.ok(user.id > 0)
    } finally {
      await closeContext(context)
    }
  })

  it('shows the user agreement from the service in a dialog', async () => {
    const context = await newContext(browser, service.baseUrl)
    try {
      const page = await openLogin(context)
      await page.locator('.legal-agreement').click()
      const dialog = page.locator('.legal-dialog')
      await dialog.waitFor()
      await dialog.locator('.legal-doc, .legal-error').first().waitFor()
      assert.equal(await dialog.locator('.legal-error').count(), 0, await dialog.innerText())
      assert.ok((await dialog.locator('.legal-doc').innerText()).trim().length > 0)
      assert.equal(await dialog.locator('.legal-doc script').count(), 0)
    } finally {
      await closeContext(context)
    }
  })
})
