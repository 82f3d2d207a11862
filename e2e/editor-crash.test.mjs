// A writer's text survives the page going away before the autosave: every character typed a second or more before
// the end is in the stash, which is offered on the next visit; "恢复本地" brings it back and the next save sends it.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import {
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

const TYPED = ['夜色很深，灯还亮着。Night falls 😀「引号」', '第二段：\u3000全角空格也在。']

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

async function crashPage(context, page, how) {
  if (how === 'page closed') {
    await page.close({ runBeforeUnload: false })
  } else {
    // The renderer process dies outright, as in a crash of the web view.
    const cdp = await context.newCDPSession(page)
    const crashed = page.waitForEvent('crash', { timeout: 5000 })
    // The command never answers: the process that would answer it is gone.
    cdp.send('Page.crash').catch(() => {})
    await crashed
    await Promise.race([page.close().catch(() => {}), new Promise((r) => setTimeout(r, 2000))])
  }
}

describe('editor crash safety', () => {
  for (const how of ['page closed', 'renderer killed']) {
    it(`restores every typed character after the ${how} before the autosave`, async () => {
      const { bookId, chapterIds } = await makeBook(svc, session.token, [{ name: '第一章', content: '开头。' }])
      const [chapterId] = chapterIds
      const context = await signedInContext(browser, svc, session)
      try {
        const page = await openEditor(context, svc, bookId, chapterId, '开头。')
        await typeAtEnd(page, TYPED[0])
        await page.keyboard.press('Enter')
        await page.keyboard.type(TYPED[1])
        // The stash trails the typing by less than a second; the crash comes a little over a second after the last
        // key, still well inside the 2.5 s autosave delay.
        await page.waitForTimeout(1100)
        const stash = await readStash(page, chapterId)
        assert.ok(stash, 'a stash is written while typing')
        for (const t of TYPED) assert.ok(stash.content.includes(t), `stash holds ${t}`)
        await crashPage(context, page, how)
        assert.equal((await readChapter(svc, session.token, chapterId)).content, '开头。', 'nothing reached the service')

        const again = await openEditor(context, svc, bookId, chapterId, '开头。')
        const dialog = again.locator('.n-dialog').filter({ hasText: '发现未上传的本地草稿' })
        await dialog.waitFor({ timeout: 10000 })
        assert.match(await dialog.innerText(), /这一章在 1 分钟前有一份本地修改没成功上传到云端。要恢复吗？\s*（恢复后保存即覆盖远端版本）/)
        await dialog.getByRole('button', { name: '恢复本地' }).click()
        await again.getByText('已恢复本地草稿').first().waitFor()
        const onScreen = await again.locator(SURFACE).innerText()
        assert.ok(onScreen.includes(TYPED[0]), 'first paragraph back on screen')
        assert.ok(onScreen.includes(TYPED[1]), 'second paragraph back on screen')

        await waitForStatus(again, '已保存', 15000)
        const saved = await readChapter(svc, session.token, chapterId)
        assert.equal(saved.content, stash.content, 'the service holds exactly the stashed text')
        assert.equal(await readStash(again, chapterId), null, 'the stash is gone once saved')
      } finally {
        await context.close()
      }
    })
  }
})
