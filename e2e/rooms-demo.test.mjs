// One writer with the service's demo companions (`--demo-writers 2`): the companions join the new room and get
// ready, the writer starts, the race runs on the room page, the writer ends it and keeps the result card, both
// as a PNG download and on the clipboard.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { startService } from './lib/service.mjs'
import { call } from './lib/call.mjs'
import { launchBrowser, newContext } from './lib/browser.mjs'

const DEMO = { username: '13800138000', password: 'inkden-demo-2024' }

let svc, browser, context, page
const browserDialogs = []

before(async () => {
  const dir = process.env.INKDEN_E2E_FRONTEND
  const args = ['--demo-writers', '2']
  svc = await startService(dir ? { frontend: false, args: ['--frontend', dir, ...args] } : { args })
  const auth = await call(svc, null, 'POST', '/api/v1/authorizations', DEMO)
  const user = await call(svc, auth.access_token, 'GET', '/api/v1/user')
  browser = await launchBrowser()
  context = await newContext(browser, svc.baseUrl, { acceptDownloads: true })
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: svc.baseUrl })
  await context.addInitScript(
    ([token, u]) => {
      localStorage.setItem('inkden_token', token)
      localStorage.setItem('inkden_user', u)
    },
    [auth.access_token, JSON.stringify(user.data ?? user)],
  )
  page = await context.newPage()
  // Questions are the interface's own dialogs; a browser dialog would be a fault (recorded, then answered no).
  page.on('dialog', (d) => {
    browserDialogs.push(d.message())
    void d.dismiss()
  })
})

after(async () => {
  await context?.close()
  await browser?.close()
  await svc?.stop()
})

async function until(what, probe, ms = 30000) {
  const end = Date.now() + ms
  for (;;) {
    const v = await probe()
    if (v) return v
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
    await new Promise((r) => setTimeout(r, 250))
  }
}

/** Width and height from a PNG's IHDR chunk. */
function pngSize(bytes) {
  assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)]
}

describe('a sprint with demo companions', () => {
  it('the companions join and race; the result card is saved and copied as a PNG', { timeout: 180000 }, async () => {
    await page.goto(`${svc.baseUrl}/#/room`)
    await page.getByRole('button', { name: '＋ 开新房间' }).click()
    await page.getByRole('button', { name: '不限' }).click()
    await page.getByRole('button', { name: '创建并进入' }).click()
    await page.waitForURL(/#\/room\/\d+$/)
    const code = (await page.locator('.code-pill').textContent()).trim()

    // Both companions arrive and mark themselves ready; the host starts.
    const start = page.getByRole('button', { name: '发车（2/3）' })
    await start.waitFor({ timeout: 30000 })
    await start.click()
    await page.locator('.own-strip').waitFor({ timeout: 20000 })

    // Their counts rise on the room page.
    const counts = () =>
      page.$$eval('[data-testid="ranking"] .rank-row .rank-words', (els) => els.map((e) => parseInt(e.textContent, 10)))
    await until('companions to write', async () => (await counts()).filter((n) => n > 0).length >= 2, 60000)

    await page.getByRole('button', { name: '结束房间' }).click()
    const question = page.locator('.n-dialog').filter({ hasText: '结束房间所有人都会被踢出，确认？' })
    await question.getByRole('button', { name: '结束房间' }).click()
    assert.deepEqual(browserDialogs, [])
    const result = page.locator('[data-testid="room-result"]')
    await result.locator('.result-row').nth(2).waitFor({ timeout: 20000 })
    assert.equal(await result.locator('.result-row').count(), 3)

    const [download] = await Promise.all([page.waitForEvent('download'), result.getByRole('button', { name: '保存为图片' }).click()])
    assert.match(download.suggestedFilename(), new RegExp(`^战绩-${code}-\\d{13}\\.png$`))
    const ratio = await page.evaluate(() => Math.min(2, window.devicePixelRatio || 1))
    const saved = readFileSync(await download.path())
    assert.deepEqual(pngSize(saved), [750 * ratio, (320 + 3 * 96 + 130) * ratio])

    await result.getByRole('button', { name: '复制长图' }).click()
    await result.getByRole('button', { name: '已复制' }).waitFor()
    const copied = await page.evaluate(async () => {
      const [item] = await navigator.clipboard.read()
      const blob = await item.getType('image/png')
      return Array.from(new Uint8Array(await blob.arrayBuffer()))
    })
    assert.deepEqual(pngSize(Buffer.from(copied)), [750 * ratio, 738 * ratio])
    // The label goes back after two seconds.
    await result.getByRole('button', { name: '复制长图' }).waitFor({ timeout: 5000 })
  })
})
