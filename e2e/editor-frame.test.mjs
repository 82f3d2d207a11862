// The editor page's frame end to end against a fresh local service: the text's context menu (a quick note, the
// share card from 100 characters on), the window keys (save, focus, minimal mode and its opacity), exporting the
// chapter as text and both share images as downloads, the world-building hint snoozed across a reload, and the
// popover of a setting reference (with mentions in another chapter, and for a deleted setting).
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { call } from './lib/call.mjs'
import { startService } from './lib/service.mjs'
import {
  SURFACE,
  launchBrowser,
  makeBook,
  openEditor,
  readChapter,
  signIn,
  signedInContext,
  typeAtEnd,
} from './editor.helpers.mjs'

let svc, session, browser
before(async () => {
  // A visible pace, so a continuation is still running when the keys reach it.
  svc = await startService({ args: ['--ai-pace-ms', '60'] })
  session = await signIn(svc)
  browser = await launchBrowser()
})
after(async () => {
  await browser?.close()
  await svc?.stop()
})

async function withEditor(chapters, fn, { settings = [], clipboard = false } = {}) {
  const { bookId, chapterIds } = await makeBook(svc, session.token, chapters)
  for (const s of settings) await call(svc, session.token, 'POST', `/api/mobile/worldbuild/books/${bookId}/settings`, s)
  const context = await signedInContext(browser, svc, session)
  if (clipboard) await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: svc.baseUrl })
  try {
    const page = await openEditor(context, svc, bookId, chapterIds[0], chapters[0].expect ?? chapters[0].content.slice(0, 4))
    await fn(page, { bookId, chapterIds, context })
  } finally {
    await context.close()
  }
}

const message = (page, text) => page.locator('.n-message').filter({ hasText: text }).first()
const selectParagraph = (page, n = 0) => page.locator(`${SURFACE} p`).nth(n).click({ clickCount: 3, position: { x: 4, y: 6 } })
const rightClickParagraph = (page, n = 0) => page.locator(`${SURFACE} p`).nth(n).click({ button: 'right', position: { x: 8, y: 6 } })

/** Width and height of a PNG, from its header. */
function pngSize(bytes) {
  assert.equal(bytes.subarray(1, 4).toString(), 'PNG')
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) }
}

/** The chapter's stored text once `ready` holds for it (or as it is after 20 seconds). */
async function storedWhen(chapterId, ready) {
  const deadline = Date.now() + 20000
  for (;;) {
    const content = (await readChapter(svc, session.token, chapterId)).content ?? ''
    if (ready(content) || Date.now() > deadline) return content
    await new Promise((resolve) => setTimeout(resolve, 200))
  }
}

async function download(page, trigger) {
  const [file] = await Promise.all([page.waitForEvent('download', { timeout: 20000 }), trigger()])
  return { name: file.suggestedFilename(), bytes: readFileSync(await file.path()) }
}

describe('context menu', () => {
  it('adds the selection as a quick note of the book, and closes on a click elsewhere', async () => {
    const line = '雨停了，夜市的灯笼一盏一盏暗下去。'
    await withEditor([{ name: '第一章', content: line }], async (page, { bookId }) => {
      await selectParagraph(page)
      await rightClickParagraph(page)
      const menu = page.getByTestId('editor-context-menu')
      await menu.waitFor()
      assert.equal(await menu.getByTestId('menu-note').isDisabled(), true)
      assert.match(await menu.getByTestId('menu-note').innerText(), /即将上线/)
      assert.equal(await menu.getByTestId('menu-shareCard').count(), 0)
      await menu.getByTestId('menu-quickNote').click()
      await message(page, `已加入闪念（${[...line].length} 字）`).waitFor()
      assert.equal(await menu.count(), 0)
      const notes = await call(svc, session.token, 'GET', '/api/mobile/notes?source=editor_selection')
      const note = notes.items.find((n) => n.content === line)
      assert.ok(note, JSON.stringify(notes.items))
      assert.equal(Number(note.book_id), bookId)

      await rightClickParagraph(page)
      await menu.waitFor()
      await page.locator('.editor-status').click()
      await menu.waitFor({ state: 'detached' })
    })
  })

  it('cuts through the clipboard and pastes it back', async () => {
    const chapters = [{ name: '第一章', content: '第一段要剪走。\n\n第二段留着。' }]
    await withEditor(
      chapters,
      async (page) => {
        await selectParagraph(page, 0)
        await rightClickParagraph(page, 0)
        await page.getByTestId('menu-cut').click()
        await page.locator(SURFACE).getByText('第一段要剪走').waitFor({ state: 'detached' })
        assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '第一段要剪走。')
        await page.locator(`${SURFACE} p`).filter({ hasText: '第二段留着' }).click()
        await page.keyboard.press('End')
        await page.locator(`${SURFACE} p`).filter({ hasText: '第二段留着' }).click({ button: 'right' })
        await page.getByTestId('menu-paste').click()
        await page.locator(SURFACE).getByText('第二段留着。第一段要剪走。').waitFor()
      },
      { clipboard: true },
    )
  })

  it('offers the share card from 100 characters on and downloads it', async () => {
    const long = '字'.repeat(100)
    await withEditor([{ name: '选段之章', content: `${'句'.repeat(99)}\n\n${long}` }], async (page) => {
      await selectParagraph(page, 0)
      await rightClickParagraph(page, 0)
      const menu = page.getByTestId('editor-context-menu')
      await menu.waitFor()
      assert.equal(await menu.getByTestId('menu-shareCard').count(), 0, '99 characters: no card')
      await page.keyboard.press('Escape')
      await menu.waitFor({ state: 'detached' })

      await selectParagraph(page, 1)
      await rightClickParagraph(page, 1)
      await menu.getByTestId('menu-shareCard').getByText('100 字').waitFor()
      const card = await download(page, () => menu.getByTestId('menu-shareCard').click())
      assert.equal(card.name, '选段之章-选段.png')
      assert.equal(pngSize(card.bytes).width, 800)
    })
  })
})

describe('window keys and minimal mode', () => {
  it('saves on Ctrl+S, toggles focus on Ctrl+\\, and minimal mode takes the opacity and leaves on Escape', async () => {
    await withEditor([{ name: '第一章', content: '开头一段。' }], async (page, { chapterIds }) => {
      await typeAtEnd(page, '又一句')
      await page.keyboard.press('Control+s')
      await message(page, '已保存').waitFor()
      assert.match((await readChapter(svc, session.token, chapterIds[0])).content, /又一句/)

      const tree = page.locator('.editor-tree')
      assert.equal(await tree.isVisible(), true)
      await page.keyboard.press('Control+\\')
      await tree.waitFor({ state: 'hidden' })
      await page.keyboard.press('Control+\\')
      await tree.waitFor({ state: 'visible' })

      await page.getByTestId('enter-minimal').click()
      const overlay = page.getByTestId('minimal-overlay')
      await overlay.waitFor()
      assert.equal(await tree.isVisible(), false)
      // The shown count trails the typing by a moment.
      await page.getByTestId('minimal-count').getByText('8 字', { exact: true }).waitFor()
      assert.equal(await page.getByTestId('minimal-percent').innerText(), '100%')
      await page.getByTestId('minimal-opacity').evaluate((el) => {
        el.value = '60'
        el.dispatchEvent(new Event('input', { bubbles: true }))
      })
      await page.getByTestId('minimal-percent').getByText('60%').waitFor()
      assert.equal(await page.locator('.editor-body').evaluate((el) => el.style.opacity), '0.6')
      await page.keyboard.press('Escape')
      await overlay.waitFor({ state: 'detached' })
      await tree.waitFor({ state: 'visible' })
      assert.equal(await page.locator('.editor-body').evaluate((el) => el.style.opacity), '')
    })
  })
})

describe('Escape', () => {
  it('closes the inline popover first while a continuation runs, and interrupts it next', async () => {
    const opening = '沈砚推开门，雨还在下。他看见院子里站着一个人，撑着一把旧伞，一动不动。'
    await withEditor([{ name: '第一章', content: opening }], async (page) => {
      await page.locator(SURFACE).click()
      await page.keyboard.press('Control+End')
      await page.getByTestId('ai-continue').click()
      const bar = page.getByTestId('ai-continue-bar')
      await bar.getByText(/已生成 [1-9]\d* 字/).waitFor()
      await page.keyboard.press('Control+k')
      const pop = page.getByTestId('ai-popover')
      await pop.waitFor()
      await page.keyboard.press('Escape')
      await pop.waitFor({ state: 'detached' })
      assert.equal(await bar.isVisible(), true, 'the continuation still runs')
      await page.keyboard.press('Escape')
      await page.getByText(/^已中断（已生成 \d+ 字）$/).first().waitFor()
      await bar.waitFor({ state: 'detached' })
    })
  })
})

describe('export and share images', () => {
  it('exports the plain text with references as names, and draws the long image', async () => {
    const chapters = [{ name: '第一章：雨夜/上', content: '# 雨夜\n\n**林晚**推开门，`门`响了。\n\n- 第一条', expect: '推开门' }]
    await withEditor(chapters, async (page) => {
      const text = await download(page, () => page.getByTestId('export-text').click())
      assert.equal(text.name, '第一章：雨夜_上.txt')
      assert.equal(text.bytes.toString('utf8'), '雨夜\n\n林晚推开门，门响了。\n\n· 第一条')

      const long = await download(page, () => page.getByTestId('share-long').click())
      assert.equal(long.name, '第一章：雨夜_上-长图.png')
      const size = pngSize(long.bytes)
      assert.equal(size.width, 750)
      assert.ok(size.height > 700, `height ${size.height}`)
    })
  })

  it('exports text typed with Markdown characters exactly as typed, after the service stored it escaped', async () => {
    const lines = ['变量 snake_case_name 和 [注] 以及 5*3=15 还有 ***', '好啊~她笑着说']
    await withEditor([{ name: '转义之章', content: '开头。' }], async (page, { chapterIds }) => {
      await typeAtEnd(page, `\n${lines[0]}\n${lines[1]}`)
      // The autosave has reached the service once the last line is there.
      const stored = await storedWhen(chapterIds[0], (content) => content.includes('她笑着说'))
      assert.equal(stored, `开头。\n\n变量 snake\\_case\\_name 和 \\[注\\] 以及 5\\*3=15 还有 \\*\\*\\*\n\n好啊\\~她笑着说`)
      await page.reload()
      await page.locator(SURFACE).getByText('她笑着说').waitFor()
      const text = await download(page, () => page.getByTestId('export-text').click())
      assert.equal(text.bytes.toString('utf8'), ['开头。', ...lines].join('\n\n'))
    })
  })

  it('exports a reference as its visible name', async () => {
    const { bookId, chapterIds } = await makeBook(svc, session.token, [{ name: '引用之章', content: '占位' }])
    const { setting } = await call(svc, session.token, 'POST', `/api/mobile/worldbuild/books/${bookId}/settings`, { type: 'character', name: '沈"砚"' })
    const ref = `<setting-ref data-id="${setting.id}" data-type="character" data-name="沈&quot;砚&quot;" data-book-id="${bookId}">沈&quot;砚&quot; &amp; 友</setting-ref>`
    await call(svc, session.token, 'PATCH', `/api/mobile/notebook/chapters/${chapterIds[0]}`, { content: `${ref}来了。` })
    const context = await signedInContext(browser, svc, session)
    try {
      const page = await openEditor(context, svc, bookId, chapterIds[0], '来了')
      const text = await download(page, () => page.getByTestId('export-text').click())
      assert.equal(text.bytes.toString('utf8'), '沈"砚" & 友来了。')
    } finally {
      await context.close()
    }
  })
})

describe('world-building hint', () => {
  it('names an empty book "还没建档"', async () => {
    await withEditor([{ name: '第一章', content: '开头一段。' }], async (page) => {
      await page.getByTestId('world-hint').getByText('这本书的zizu还没建档 — 人物、地点档案越全，AI 检文 / 续写越懂你的书').waitFor()
    })
  })

  it('counts 2 settings and stays away after "7 天内不提醒", across a reload', async () => {
    const settings = [
      { type: 'character', name: '林晚' },
      { type: 'place', name: '青石镇' },
    ]
    await withEditor(
      [{ name: '第一章', content: '开头一段。' }],
      async (page, { bookId }) => {
        const bar = page.getByTestId('world-hint')
        await bar.getByText('这本书的zizu只有 2 条设定').waitFor()
        await bar.getByRole('button', { name: '7 天内不提醒' }).click()
        await bar.waitFor({ state: 'detached' })
        const until = Number(await page.evaluate((k) => localStorage.getItem(k), `durazove_nudge_snooze_${bookId}`))
        assert.ok(until > Date.now() + 6.9 * 86_400_000, String(until))

        await page.reload()
        await page.locator(SURFACE).getByText('开头一段').waitFor()
        // The settings call of a shown hint would have come back by now.
        await page.waitForLoadState('networkidle')
        await page.waitForTimeout(500)
        assert.equal(await bar.count(), 0)
      },
      { settings },
    )
  })
})

describe('setting reference popover', () => {
  it('lists the chapters mentioning the setting and opens one; a deleted setting says so and its reference can be removed', async () => {
    const { bookId, chapterIds } = await makeBook(svc, session.token, [
      { name: '第一章', content: '占位' },
      { name: '第二章', content: '林晚在青石镇等了三天。林晚没有走。' },
    ])
    const post = (s) => call(svc, session.token, 'POST', `/api/mobile/worldbuild/books/${bookId}/settings`, s)
    const { setting: lin } = await post({ type: 'character', name: '林晚', summary: '镇上的药铺掌柜', importance: 8 })
    const { setting: gone } = await post({ type: 'item', name: '旧伞' })
    const ref = (s) => `<setting-ref data-id="${s.id}" data-type="${s.type}" data-name="${s.name}" data-book-id="${bookId}">${s.name}</setting-ref>`
    await call(svc, session.token, 'PATCH', `/api/mobile/notebook/chapters/${chapterIds[0]}`, { content: `${ref(lin)}撑着${ref(gone)}站在门外。` })
    await call(svc, session.token, 'DELETE', `/api/mobile/worldbuild/settings/${gone.id}`)

    const context = await signedInContext(browser, svc, session)
    try {
      const page = await openEditor(context, svc, bookId, chapterIds[0], '站在门外')
      const pop = page.getByTestId('ref-popover')

      await page.locator(`${SURFACE} setting-ref`).filter({ hasText: '旧伞' }).click()
      await pop.getByText('档案已被删除。可以右键引用 chip 选「移除引用」清理。').waitFor()
      await pop.getByRole('button', { name: '关闭' }).click()
      await pop.waitFor({ state: 'detached' })
      // The text points to the reference's own menu: removing the reference keeps its name as plain text.
      await page.locator(`${SURFACE} setting-ref`).filter({ hasText: '旧伞' }).click({ button: 'right' })
      await page.getByTestId('menu-removeReference').click()
      await page.locator(`${SURFACE} setting-ref`).filter({ hasText: '旧伞' }).waitFor({ state: 'detached' })
      assert.match(await page.locator(SURFACE).innerText(), /撑着旧伞站在门外/)
      assert.equal(await page.locator(`${SURFACE} setting-ref`).count(), 1)

      await page.locator(`${SURFACE} setting-ref`).filter({ hasText: '林晚' }).click()
      await pop.getByText('镇上的药铺掌柜').waitFor()
      assert.match(await pop.innerText(), /林晚[\s\S]*重要度 8/)
      await pop.getByText('2 章 · 3 次提及').waitFor()
      const second = pop.getByTestId('ref-mention').filter({ hasText: '第二章' })
      assert.match(await second.innerText(), /2 次/)
      await second.click()
      await pop.waitFor({ state: 'detached' })
      await page.waitForFunction((hash) => location.hash === hash, `#/editor/${bookId}/${chapterIds[1]}`)
      await page.locator(SURFACE).getByText('林晚没有走').waitFor()
    } finally {
      await context.close()
    }
  })
})
