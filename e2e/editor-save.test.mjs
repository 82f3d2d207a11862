// Saving under bad conditions: a save that never reaches the service keeps the stash and the unsaved state and
// the next save sends the text; two devices on one chapter end with the version the writer chose.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import {
  STATUS,
  SURFACE,
  launchBrowser,
  makeBook,
  openEditor,
  readChapter,
  readStash,
  signIn,
  signedInContext,
  startEditorService,
  typeAtEnd,
  waitForStatus,
} from './editor.helpers.mjs'

let svc, session, browser
before(async () => {
  svc = await startEditorService()
  session = await signIn(svc)
  browser = await launchBrowser()
})
after(async () => {
  await browser?.close()
  await svc?.stop()
})

const isSave = (route) => route.request().method() === 'PATCH' && /\/api\/mobile\/notebook\/chapters\/\d+$/.test(route.request().url())

describe('network failure during a save', () => {
  it('keeps the stash and the unsaved state; the next save sends the whole text', async () => {
    const { bookId, chapterIds } = await makeBook(svc, session.token, [{ name: '第一章', content: '开头。' }])
    const [chapterId] = chapterIds
    const context = await signedInContext(browser, svc, session)
    try {
      const page = await openEditor(context, svc, bookId, chapterId, '开头。')
      let aborted = 0
      await page.route('**/api/mobile/notebook/chapters/*', (route) => {
        if (!isSave(route)) return route.continue()
        aborted++
        return route.abort('internetdisconnected')
      })
      await typeAtEnd(page, '断网时写下的字')
      await waitForStatus(page, '保存失败 ✗', 15000)
      assert.equal(aborted, 1)
      await page.getByText(/^保存失败：/).first().waitFor()
      assert.match((await readStash(page, chapterId))?.content ?? '', /断网时写下的字/)
      assert.equal(await page.locator('.editor-tab.active .editor-tab-dot').count(), 1, 'the tab keeps its unsaved mark')
      assert.equal((await readChapter(svc, session.token, chapterId)).content, '开头。')

      await page.unroute('**/api/mobile/notebook/chapters/*')
      await page.keyboard.type('又')
      await waitForStatus(page, '已保存', 15000)
      const saved = await readChapter(svc, session.token, chapterId)
      assert.match(saved.content, /开头。/)
      assert.match(saved.content, /断网时写下的字又/)
      assert.equal(await readStash(page, chapterId), null)
      assert.equal(await page.locator('.editor-tab.active .editor-tab-dot').count(), 0)
    } finally {
      await context.close()
    }
  })
})

describe('two devices on one chapter', () => {
  for (const choice of ['使用远端', '保留本地（覆盖远端）']) {
    it(`"远端已被修改" → "${choice}" ends with the chosen text saved`, async () => {
      const { bookId, chapterIds } = await makeBook(svc, session.token, [{ name: '共享章', content: '共同的开头。' }])
      const [chapterId] = chapterIds
      const deviceA = await signedInContext(browser, svc, session)
      const deviceB = await signedInContext(browser, svc, session)
      try {
        const a = await openEditor(deviceA, svc, bookId, chapterId, '共同的开头。')
        const b = await openEditor(deviceB, svc, bookId, chapterId, '共同的开头。')

        await typeAtEnd(a, '甲设备写的')
        await waitForStatus(a, '已保存', 15000)
        const afterA = (await readChapter(svc, session.token, chapterId)).content
        assert.match(afterA, /甲设备写的/)

        await typeAtEnd(b, '乙设备写的')
        const dialog = b.locator('.n-dialog').filter({ hasText: '远端已被修改' })
        await dialog.waitFor({ timeout: 15000 })
        const wordsA = (await readChapter(svc, session.token, chapterId)).words_count
        assert.ok((await dialog.innerText()).includes(`这一章被另一台设备改过（${wordsA} 字）。`))
        assert.equal(await b.locator(STATUS).innerText(), '保存失败 ✗')
        const localB = (await readStash(b, chapterId)).content

        await dialog.getByRole('button', { name: choice }).click()
        if (choice === '使用远端') {
          await b.getByText('已切换到远端版本').first().waitFor()
          await b.locator(SURFACE).getByText('甲设备写的').first().waitFor()
          assert.ok(!(await b.locator(SURFACE).innerText()).includes('乙设备写的'))
          assert.equal(await readStash(b, chapterId), null)
          assert.equal((await readChapter(svc, session.token, chapterId)).content, afterA)
          // B now edits on top of A's version without another conflict.
          await typeAtEnd(b, '接着写')
          await waitForStatus(b, '已保存', 15000)
          assert.match((await readChapter(svc, session.token, chapterId)).content, /甲设备写的接着写/)
        } else {
          await b.getByText('已强制覆盖').first().waitFor({ timeout: 10000 })
          const saved = (await readChapter(svc, session.token, chapterId)).content
          assert.equal(saved, localB)
          assert.ok(!saved.includes('甲设备写的'))
        }
      } finally {
        await deviceA.close()
        await deviceB.close()
      }
    })
  }
})
