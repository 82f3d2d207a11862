// The sprint mini-window page at its own size (300 × 380): the ranking shows whole names where the row has room,
// rather than cutting every name to two or three characters.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { repoRoot, startService } from './lib/service.mjs'
import { call } from './lib/call.mjs'
import { launchBrowser, signIn, signedInContext } from './editor.helpers.mjs'

let svc, browser, session

before(async () => {
  const dir = process.env.INKDEN_E2E_FRONTEND
  const args = ['--demo-writers', '2']
  svc = await startService(dir ? { frontend: false, args: ['--frontend', dir, ...args] } : { args })
  session = await signIn(svc)
  // A pen name of seven characters: longer than a fixed 70 px name column holds.
  await call(svc, session.token, 'PATCH', '/api/mobile/me/profile', { name: '风起于青萍之末' })
  browser = await launchBrowser()
})

after(async () => {
  await browser?.close()
  await svc?.stop()
})

test('ranking names in the mini-window are not cut while the row has room', { timeout: 120000 }, async () => {
  const { room } = await call(svc, session.token, 'POST', '/api/mobile/rooms', { name: '小窗名字', mode: 'solo', target_minutes: 30, target_words: 0 })
  const context = await signedInContext(browser, svc, session)
  try {
    const page = await context.newPage()
    await page.setViewportSize({ width: 300, height: 380 })
    // The companions join and get ready on their own; the start is refused until they have.
    for (let i = 0; ; i++) {
      const started = await call(svc, session.token, 'POST', `/api/mobile/rooms/${room.id}/start`).then(() => true, () => false)
      if (started) break
      if (i > 60) throw new Error('the companions never got ready')
      await new Promise((r) => setTimeout(r, 500))
    }
    await page.goto(`${svc.baseUrl}/#/overlay/${room.id}`)
    await page.locator('.board-row').nth(2).waitFor({ timeout: 20000 })
    mkdirSync(join(repoRoot, 'build', 'e2e-screens'), { recursive: true })
    await page.screenshot({ path: join(repoRoot, 'build', 'e2e-screens', 'overlay-board.png') })
    const names = await page.$$eval('.board-name', (els) =>
      els.map((e) => ({ text: e.textContent.trim(), cut: e.scrollWidth > e.clientWidth + 1 })),
    )
    assert.ok(names.some((n) => n.text.startsWith('风起于青萍之末')), JSON.stringify(names))
    assert.deepEqual(names.filter((n) => n.cut), [])
  } finally {
    await context.close()
  }
})
