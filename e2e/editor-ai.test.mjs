// The editor's AI help end to end against a fresh local service: streamed continuation (done, too short,
// interrupted), the inline rewrite (accept and reject), polish (replace and insert below), the consistency check
// with one planted contradiction, and the reference suggestions (mark a group, AI rescan, ignore all).
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { startService } from './lib/service.mjs'
import { call } from './lib/call.mjs'
import {
  SURFACE,
  launchBrowser,
  makeBook,
  openEditor,
  readChapter,
  signIn,
  signedInContext,
  waitForStatus,
} from './editor.helpers.mjs'

let svc, session, browser
before(async () => {
  // A visible pace, so a continuation can be interrupted half way.
  svc = await startService({ args: ['--ai-pace-ms', '60'] })
  session = await signIn(svc)
  browser = await launchBrowser()
})
after(async () => {
  await browser?.close()
  await svc?.stop()
})

const OPENING = '沈砚推开门，雨还在下。他看见院子里站着一个人，撑着一把旧伞，一动不动。'

async function withEditor(chapters, fn) {
  const { bookId, chapterIds } = await makeBook(svc, session.token, chapters)
  const context = await signedInContext(browser, svc, session)
  try {
    const page = await openEditor(context, svc, bookId, chapterIds[0], chapters[0].content.slice(0, 4))
    await fn(page, { bookId, chapterIds })
  } finally {
    await context.close()
  }
}

const toast = (page, text) => page.getByText(text).first().waitFor({ timeout: 15000 })

/** Selects the first paragraph of the surface. */
async function selectParagraph(page, n = 0) {
  await page.locator(`${SURFACE} p`).nth(n).click({ clickCount: 3, position: { x: 4, y: 6 } })
}
const selectFirstParagraph = (page) => selectParagraph(page)
/** Right-click inside the selected first paragraph, which keeps the selection. */
const rightClickSelection = (page) => page.locator(`${SURFACE} p`).first().click({ button: 'right', position: { x: 8, y: 6 } })

describe('streamed continuation', () => {
  it('streams 200 characters into the chapter, and they are saved', async () => {
    await withEditor([{ name: '第一章', content: OPENING }], async (page, { chapterIds }) => {
      await page.getByTestId('ai-continue').click()
      await page.getByTestId('ai-continue-bar').getByText(/已生成 \d+ 字/).waitFor()
      assert.equal(await page.getByTestId('ai-continue').isDisabled(), true)
      await toast(page, '续写完成（200 字）')
      await waitForStatus(page, '已保存', 15000)
      const saved = await readChapter(svc, session.token, chapterIds[0])
      assert.ok(saved.content.startsWith(OPENING.slice(0, 10)))
      assert.ok(saved.words_count >= 200 + 30, `saved ${saved.words_count} characters`)
    })
  })

  it('refuses a chapter with too little text', async () => {
    await withEditor([{ name: '第一章', content: '太短的一章。' }], async (page) => {
      await page.getByTestId('ai-continue').click()
      await toast(page, '当前章节内容太少，先写几句让 AI 有上下文')
      assert.equal(await page.getByTestId('ai-continue-bar').count(), 0)
    })
  })

  it('stops on Escape and inserts nothing more', async () => {
    await withEditor([{ name: '第一章', content: OPENING }], async (page) => {
      await page.getByTestId('ai-continue').click()
      await page.getByTestId('ai-continue-bar').getByText(/已生成 [1-9]\d* 字/).waitFor()
      await page.keyboard.press('Escape')
      const info = page.getByText(/^已中断（已生成 \d+ 字）$/).first()
      await info.waitFor()
      const text = await page.locator(SURFACE).innerText()
      await page.waitForTimeout(1200)
      assert.equal(await page.locator(SURFACE).innerText(), text, 'no piece arrives after the interruption')
      assert.equal(await page.getByText(/^续写完成/).count(), 0)
      const n = Number((await info.innerText()).match(/\d+/)[0])
      assert.ok(n > 0 && n < 200)
    })
  })
})

describe('inline rewrite', () => {
  it('previews the rewrite; accepting replaces the selection, rejecting leaves it', async () => {
    await withEditor([{ name: '第一章', content: `${OPENING}\n\n她转身离开。` }], async (page, { chapterIds }) => {
      await selectFirstParagraph(page)
      await page.getByTestId('ai-selection-hint').waitFor()
      await page.keyboard.press('Control+k')
      const pop = page.getByTestId('ai-popover')
      await pop.getByText(/✎ 改写选段（\d+ 字）/).waitFor()
      await pop.locator('textarea').fill('改成第一人称')
      await page.keyboard.press('Enter')
      await pop.getByText('✓ 编辑器里已显示改动（红删/绿增）').waitFor()
      assert.equal(await page.locator('.ai-diff-new').count(), 1)
      await pop.getByRole('button', { name: '接受 ⏎' }).click()
      await toast(page, /^已替换$/)
      assert.match(await page.locator(SURFACE).innerText(), /我看见院子里/)
      await waitForStatus(page, '已保存', 15000)
      assert.match((await readChapter(svc, session.token, chapterIds[0])).content, /我看见院子里/)

      // Reject: the text stays as it was and the preview goes away.
      await selectParagraph(page, 1)
      await page.keyboard.press('Control+k')
      await pop.locator('textarea').fill('让这段更紧张')
      await pop.getByRole('button', { name: '发送' }).click()
      await pop.getByText('✓ 编辑器里已显示改动（红删/绿增）').waitFor()
      await pop.getByRole('button', { name: '拒绝' }).click()
      assert.equal(await pop.count(), 0)
      assert.equal(await page.locator('.ai-diff-new').count(), 0)
      assert.match(await page.locator(SURFACE).innerText(), /她转身离开。/)
    })
  })
})

describe('polish', () => {
  it('replaces the selection, and inserts below', async () => {
    await withEditor([{ name: '第一章', content: '他走进屋子，然后坐下。' }], async (page) => {
      await selectFirstParagraph(page)
      await rightClickSelection(page)
      await page.getByTestId('menu-polish').click()
      const panel = page.getByTestId('polish-panel')
      await panel.getByText('✨ AI 润色（11 →').waitFor()
      await panel.getByTestId('polish-result').getByText('随后').waitFor()
      await panel.getByRole('button', { name: '替换原文' }).click()
      await toast(page, '已替换原文')
      assert.match(await page.locator(SURFACE).innerText(), /随后坐下/)

      await selectFirstParagraph(page)
      await rightClickSelection(page)
      await page.getByTestId('menu-polish').click()
      await panel.getByRole('tab', { name: '正式' }).click()
      await panel.getByRole('button', { name: '插入下方' }).waitFor()
      await page.waitForFunction(() => !document.querySelector('[data-testid="polish-result"]')?.textContent?.includes('正在润色'))
      await panel.getByRole('button', { name: '插入下方' }).click()
      await toast(page, '已插入下方')
      assert.ok((await page.locator(`${SURFACE} p`).count()) >= 2)
    })
  })
})

describe('consistency check', () => {
  it('reports the one planted contradiction', async () => {
    await withEditor([{ name: '第一章', content: '沈砚的发色是金色。雨下个不停。' }], async (page, { bookId }) => {
      await call(svc, session.token, 'POST', `/api/mobile/worldbuild/books/${bookId}/settings`, {
        type: 'character',
        name: '沈砚',
        content: '发色：黑色\n年龄：十七',
      })
      await page.getByTestId('ai-check').click()
      const panel = page.getByTestId('consistency-panel')
      await panel.getByText('仅本章').click()
      await panel.getByTestId('check-summary').getByText('检查了 1 章 · 发现 1 个问题').waitFor()
      const issue = panel.getByTestId('check-issue')
      assert.equal(await issue.count(), 1)
      assert.match(await issue.innerText(), /严重/)
      assert.match(await issue.innerText(), /设定里："发色：黑色"/)
    })
  })
})

describe('reference suggestions', () => {
  it('marks a group, finds more with the AI scan, and ignores them all', async () => {
    const { bookId, chapterIds } = await makeBook(svc, session.token, [{ name: '第一章', content: '占位。' }])
    await call(svc, session.token, 'POST', `/api/mobile/worldbuild/books/${bookId}/settings`, { type: 'character', name: '陆远' })
    // The matcher runs on the save that writes the text.
    await call(svc, session.token, 'PATCH', `/api/mobile/notebook/chapters/${chapterIds[0]}`, {
      content: '陆远走进教室。陆同学，你来了。老板说今天关门。陆远坐下。',
    })
    const context = await signedInContext(browser, svc, session)
    try {
      const page = await openEditor(context, svc, bookId, chapterIds[0], '陆远走进')
      await toast(page, '本章发现 2 处可标记引用 — 点工具栏「2 处可标记」按钮查看')
      // The button reads as the hint names it.
      assert.equal((await page.getByTestId('suggestion-badge').innerText()).trim(), '2 处可标记')
      await page.getByTestId('ai-suggestions').click()
      const panel = page.getByTestId('suggestion-panel')
      await panel.getByRole('button', { name: '全标本组 (2)' }).click()
      await toast(page, '已标记 2 处「陆远」')
      assert.equal(await page.locator(`${SURFACE} setting-ref`).count(), 2)
      await waitForStatus(page, '已保存', 15000)
      const saved = await readChapter(svc, session.token, chapterIds[0])
      assert.equal((saved.content.match(/<setting-ref data-id="\d+" data-type="character" data-name="陆远"/g) ?? []).length, 2)
      assert.match(saved.content, /陆远<\/setting-ref>走进/, 'no space is added after a marked name')

      await panel.getByRole('button', { name: 'AI 再扫一遍' }).click()
      await toast(page, 'AI 又发现 2 处可标记引用')
      await panel.getByText('陆同学', { exact: true }).first().waitFor()
      await panel.getByText('未建档').first().waitFor()
      await panel.getByRole('button', { name: '全部忽略', exact: true }).click()
      await page.getByText('全部忽略 2 处建议？').waitFor()
      await page.getByRole('button', { name: '确定' }).click()
      await toast(page, '已忽略 2 处')
      await panel.getByText(/本章引用都标好了/).waitFor()
      await panel.getByRole('button', { name: 'AI 再扫一遍' }).click()
      await toast(page, 'AI 没发现额外的引用建议')
    } finally {
      await context.close()
    }
  })
})
