// What a new writer meets first, in Chromium against a fresh local service on a free port: the interface finds its
// service by itself, a dead service reads in Chinese, the writing surface keeps its toolbar and indent, floating
// lists follow the page zoom, the mascot stays off the text and a toast shows above a dialog. Screenshots go to
// build/e2e-screens/ for a look.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { freePort, repoRoot } from './lib/service.mjs'
import { call } from './lib/call.mjs'
import { launchBrowser, makeBook, openEditor, signIn, signedInContext, startEditorService, SURFACE } from './editor.helpers.mjs'

const shots = join(repoRoot, 'build', 'e2e-screens')
// The host's own zoom script (Ctrl+= / Ctrl+-): the CSS zoom of the content area.
const setZoom = (page, zoom) =>
  page.evaluate((z) => {
    window.__inkden_zoom = z
    ;(document.querySelector('.content') || document.body).style.zoom = z
  }, zoom)

let service
let browser
let session
let book

before(async () => {
  mkdirSync(shots, { recursive: true })
  service = await startEditorService()
  session = await signIn(service)
  const long = Array.from({ length: 40 }, (_, i) => `第${i + 1}段。雨一直下，他在窗边坐了很久，想着明天的路该怎么走。`).join('\n\n')
  book = await makeBook(service, session.token, [{ name: '第一章 长夜', content: long }])
  await call(service, session.token, 'POST', `/api/mobile/worldbuild/books/${book.bookId}/settings`, { type: 'character', name: '林晚' })
  browser = await launchBrowser()
})

after(async () => {
  await browser?.close()
  await service?.stop()
})

describe('finding the service', { timeout: 120000 }, () => {
  it('a page served by the service on another port signs in there, with no override and no call to 8003', async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } })
    const foreign = []
    context.on('request', (r) => {
      if (!r.url().startsWith(service.baseUrl) && /^https?:/.test(r.url())) foreign.push(r.url())
    })
    try {
      const page = await context.newPage()
      await page.goto(`${service.baseUrl}/#/login`)
      await page.getByText('密码登录', { exact: true }).click()
      await page.locator('.input-account input').fill('13800138000')
      await page.locator('.input-password input').fill('inkden-demo-2024')
      await page.locator('.agreement-text').click()
      await page.locator('.submit-password').click()
      await page.waitForURL(/#\/workspace$/, { timeout: 15000 })
      assert.equal(await page.evaluate(() => localStorage.getItem('inkden_api_base')), null)
      assert.deepEqual(foreign, [])
    } finally {
      await context.close()
    }
  })

  it('a service that does not answer reads "网络连接失败，请检查本地服务是否在运行"', async () => {
    const dead = `http://127.0.0.1:${await freePort()}`
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } })
    await context.addInitScript((base) => localStorage.setItem('inkden_api_base', base), dead)
    try {
      const page = await context.newPage()
      await page.goto(`${service.baseUrl}/#/login`)
      await page.getByText('密码登录', { exact: true }).click()
      await page.locator('.input-account input').fill('13800138000')
      await page.locator('.input-password input').fill('whatever-1')
      await page.locator('.agreement-text').click()
      await page.locator('.submit-password').click()
      const toast = page.locator('.n-message').filter({ hasText: '网络连接失败' })
      await toast.waitFor({ timeout: 10000 })
      assert.equal((await toast.innerText()).trim(), '登录失败：网络连接失败，请检查本地服务是否在运行')
      assert.equal(await page.getByText('Network Error').count(), 0)
    } finally {
      await context.close()
    }
  })
})

describe('the writing surface', { timeout: 180000 }, () => {
  it('keeps the toolbar pinned, indents paragraphs for display only, and the mascot off the text', async () => {
    const context = await signedInContext(browser, service, session)
    try {
      const page = await openEditor(context, service, book.bookId, book.chapterIds[0], '第1段')
      const toolbarTop = () => page.locator('.md-editor-toolbar').evaluate((el) => el.getBoundingClientRect().top)
      const before = await toolbarTop()
      await page.locator(SURFACE).click()
      await page.keyboard.press('Control+End')
      await page.keyboard.press('Enter')
      await page.keyboard.type('结尾新写的一段。')
      await page.screenshot({ path: join(shots, 'first-use-toolbar.png') })
      assert.ok((await page.locator('.editor-surface').evaluate((el) => el.scrollTop)) > 300, 'the text scrolled')
      assert.equal(await toolbarTop(), before, 'the toolbar stayed where it was')
      assert.ok(await page.locator('.md-tool-bold').isVisible())

      // First-line indent: 2em on paragraphs, none on the stored text; switched off and remembered.
      const indent = () => page.locator(`${SURFACE} > p`).first().evaluate((p) => getComputedStyle(p).textIndent)
      assert.equal(await indent(), '32px')
      await page.locator('.md-tool-indent').click()
      assert.equal(await indent(), '0px')
      await page.keyboard.press('Control+s')
      await page.locator('.n-message').filter({ hasText: '已保存' }).waitFor()
      await page.reload()
      await page.locator(SURFACE).waitFor()
      assert.equal(await indent(), '0px')
      await page.locator('.md-tool-indent').click()
      assert.equal(await indent(), '32px')

      // The mascot and its speech never cover the writing column: at 1280×800 and at 200 % page zoom.
      for (const zoom of [1, 2]) {
        await setZoom(page, zoom)
        await page.waitForTimeout(200)
        const overlap = await page.evaluate(() => {
          const a = document.querySelector('.editor-mascot').getBoundingClientRect()
          const b = document.querySelector('.editor-center').getBoundingClientRect()
          return a.width > 0 && Math.min(a.right, b.right) > Math.max(a.left, b.left) && Math.min(a.bottom, b.bottom) > Math.max(a.top, b.top)
        })
        await page.screenshot({ path: join(shots, `first-use-mascot-zoom${zoom}.png`) })
        assert.equal(overlap, false, `mascot over the text at zoom ${zoom}`)
      }
    } finally {
      await context.close()
    }
  })

  it('opens the "@" list just below the "@" at page zoom 1, 1.2 and 2', async () => {
    const context = await signedInContext(browser, service, session)
    try {
      const page = await openEditor(context, service, book.bookId, book.chapterIds[0], '第1段')
      for (const zoom of [1, 1.2, 2]) {
        await setZoom(page, zoom)
        await page.locator(SURFACE).click()
        await page.keyboard.press('Control+Home')
        await page.keyboard.type('@')
        await page.locator('.md-picker-row').first().waitFor()
        await page.waitForTimeout(100)
        const at = await page.evaluate(() => {
          const sel = getSelection()
          const range = sel.getRangeAt(0).cloneRange()
          range.setStart(range.endContainer, range.endOffset - 1)
          const r = range.getBoundingClientRect()
          const p = document.querySelector('.md-picker').getBoundingClientRect()
          return { atLeft: r.left, atBottom: r.bottom, left: p.left, top: p.top }
        })
        await page.screenshot({ path: join(shots, `first-use-mention-zoom${zoom}.png`) })
        assert.ok(at.top >= at.atBottom && at.top - at.atBottom < 30, `zoom ${zoom}: list top ${at.top} vs "@" bottom ${at.atBottom}`)
        assert.ok(Math.abs(at.left - at.atLeft) < 12, `zoom ${zoom}: list left ${at.left} vs "@" left ${at.atLeft}`)
        await page.keyboard.press('Escape')
        await page.keyboard.press('Backspace')
      }
    } finally {
      await context.close()
    }
  })

  it('shows a toast above an open dialog and its mask', async () => {
    const context = await signedInContext(browser, service, session)
    try {
      const page = await context.newPage()
      await page.goto(`${service.baseUrl}/#/worldbuild/${book.bookId}`)
      await page.getByRole('button', { name: '新建' }).click()
      await page.locator('.setting-form').waitFor()
      await page.locator('.setting-form .save-btn').click()
      const toast = page.locator('.n-message').filter({ hasText: '请填写名称' })
      await toast.waitFor()
      await page.waitForTimeout(400)
      await page.screenshot({ path: join(shots, 'first-use-toast-over-dialog.png') })
      const onTop = await toast.evaluate((el) => {
        const r = el.getBoundingClientRect()
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)
        return !!hit && el.contains(hit)
      })
      assert.ok(onTop, 'the toast is drawn above the dialog')
    } finally {
      await context.close()
    }
  })
})
