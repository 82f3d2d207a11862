// Dark theme on every built page: each page (and the "@" list, a kit dialog and a toast) is shown in dark theme,
// photographed into build/e2e-screens/ for a look, and every visible text is measured against the background it is
// drawn on — at least 4.5:1 (3:1 for large text).
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { repoRoot } from './lib/service.mjs'
import { measureTextContrast } from './lib/contrast.mjs'
import { call } from './lib/call.mjs'
import { launchBrowser, makeBook, signIn, signedInContext, startEditorService, SURFACE } from './editor.helpers.mjs'
import { newContext } from './lib/browser.mjs'

const shots = join(repoRoot, 'build', 'e2e-screens')
let service
let browser
let session
let book

async function darkContext(signedIn) {
  const context = signedIn ? await signedInContext(browser, service, session) : await newContext(browser, service.baseUrl)
  await context.addInitScript(() => localStorage.setItem('inkden_theme', 'dark'))
  return context
}

/** Photographs the page and returns the texts under 4.5:1 (described, for a readable failure). */
async function check(page, name, root) {
  await page.waitForTimeout(600) // transitions of the kit's dialogs and toasts
  await page.screenshot({ path: join(shots, `dark-${name}.png`) })
  const { checked, failures } = await measureTextContrast(page, { root })
  assert.ok(checked > 0, `${name}: no text measured`)
  return failures.map((f) => `${name}: "${f.text}" ${f.ratio}:1 (need ${f.need}) ${f.color} on ${f.background} at ${f.path}`)
}

before(async () => {
  mkdirSync(shots, { recursive: true })
  service = await startEditorService()
  session = await signIn(service)
  book = await makeBook(service, session.token, [{ name: '第一章 夜雨', content: '雨下了一夜。\n\n> 引用的一句话。\n\n他推开门。' }])
  await call(service, session.token, 'POST', `/api/mobile/worldbuild/books/${book.bookId}/settings`, { type: 'character', name: '林晚' }).catch(() => null)
  browser = await launchBrowser()
})

after(async () => {
  await browser?.close()
  await service?.stop()
})

describe('dark theme contrast', { timeout: 240000 }, () => {
  it('the sign-in page', async () => {
    const context = await darkContext(false)
    try {
      const page = await context.newPage()
      await page.goto(`${service.baseUrl}/#/login`)
      await page.locator('.login-card').waitFor()
      assert.deepEqual(await check(page, 'login', '.login-card'), [])
    } finally {
      await context.close()
    }
  })

  it('every page of the signed-in shell, the "@" list, a kit dialog and a toast', async () => {
    const context = await darkContext(true)
    const problems = []
    try {
      const page = await context.newPage()
      const pages = [
        ['workspace', '/workspace', '.content'],
        ['create', '/create', '.content'],
        ['worldbuild', `/worldbuild/${book.bookId}`, '.content'],
        ['room', '/room', '.content'],
        ['placeholder', '/stats', '.content'],
        ['overlay', '/overlay/0', '.overlay-window'],
        ['editor', `/editor/${book.bookId}/${book.chapterIds[0]}`, '.content'],
      ]
      for (const [name, path, ready] of pages) {
        await page.goto(`${service.baseUrl}/#${path}`)
        await page.locator(ready).waitFor()
        await page.waitForLoadState('networkidle')
        // A kit dialog the page opened by itself (the invitation prompt) is measured too, then put away.
        if (await page.locator('.n-dialog').count()) {
          problems.push(...(await check(page, `${name}-dialog`, '.n-dialog')))
          await page.keyboard.press('Escape')
          const skip = page.locator('.n-dialog .n-button').first()
          if (await page.locator('.n-dialog').count()) await skip.click().catch(() => {})
        }
        problems.push(...(await check(page, name)))
      }

      // The "@" list over the chapter text.
      await page.locator(SURFACE).click()
      await page.keyboard.press('Control+End')
      await page.keyboard.type('@')
      await page.locator('.md-picker').waitFor()
      problems.push(...(await check(page, 'mention-list', '.md-picker')))
      await page.keyboard.press('Escape')

      // A kit confirmation (deleting the chapter, cancelled) and a toast.
      await page.locator('.chapter-row').first().click({ button: 'right' })
      await page.locator('.n-dialog').waitFor()
      problems.push(...(await check(page, 'confirm-dialog', '.n-dialog')))
      await page.locator('.n-dialog .n-button').filter({ hasText: '取消' }).click()
      await page.keyboard.press('Control+s')
      await page.locator('.n-message').first().waitFor()
      problems.push(...(await check(page, 'toast', '.n-message-container')))
    } finally {
      await context.close()
    }
    assert.deepEqual(problems, [])
  })
})
