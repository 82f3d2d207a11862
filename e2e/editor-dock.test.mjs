// The editor's tool dock against the real local service: the chapter target ring, the royalty settings, adopting
// a name the scan found, a quick note dropped into the text, and the collapsed dock's floating panel.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import {
  launchBrowser,
  makeBook,
  openEditor,
  readChapter,
  signIn,
  signedInContext,
  startEditorService,
  SURFACE,
  waitForStatus,
} from './editor.helpers.mjs'
import { call } from './lib/call.mjs'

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

// The scan reads people from a name before a speech verb, and places by their suffix.
const STORY = '林远说：“走。”苏晚道：“好。”林远道：“去青冥山。”'

const DOCK = '[data-testid="tool-dock"]'
const rail = (page, key) => page.locator(`${DOCK} .dock-rail-tab[data-tab="${key}"]`)
const panel = (page, key) => page.locator(`${DOCK} [data-panel="${key}"]`)

async function withEditor(chapters, run) {
  const { bookId, chapterIds } = await makeBook(svc, session.token, chapters)
  const context = await signedInContext(browser, svc, session)
  try {
    const page = await openEditor(context, svc, bookId, chapterIds[0], chapters[0].content.slice(0, 4))
    await run({ page, bookId, chapterIds })
  } finally {
    await context.close()
  }
}

describe('editor tool dock', () => {
  it('a chapter target shows as the ring beside what was written', async () => {
    await withEditor([{ name: '目标章', content: STORY }], async ({ page, chapterIds }) => {
      const stats = panel(page, 'stats')
      await stats.waitFor()
      assert.equal(await stats.getByTestId('stats-target').textContent(), '未设定')
      assert.equal(await stats.getByTestId('stats-percent').textContent(), '0%')
      const written = (await readChapter(svc, session.token, chapterIds[0])).words_count
      assert.ok(written > 0)

      await stats.locator('button[title="设置本章目标字数"]').click()
      const dialog = page.locator('.n-modal').filter({ hasText: '本章目标字数' })
      await dialog.locator('input').fill(String(written * 4))
      await dialog.getByRole('button', { name: '保存' }).click()
      await stats.getByTestId('stats-target').filter({ hasText: `${written * 4} 字` }).waitFor()
      assert.equal(await stats.getByTestId('stats-percent').textContent(), '25%')
    })
  })

  it('the royalty mode chosen in the dialog changes the estimate and is there after a reload', async () => {
    const long = '山风吹过青冥山的松林，' .repeat(200)
    await withEditor([{ name: '稿酬章', content: long }], async ({ page, bookId }) => {
      await call(svc, session.token, 'PUT', `/api/mobile/notebook/books/${bookId}/revenue-config`, {
        mode: 'flat',
        flat_price_per_kword: 50,
        share_price_per_kword: 0.05,
        share_avg_subs: 30000,
        share_split_percent: 60,
        mixed_flat_words: 0,
      })
      await page.reload()
      await page.locator(SURFACE).waitFor()
      const structure = await call(svc, session.token, 'GET', `/api/mobile/notebook/books/${bookId}/structure`)
      const words = structure.book.words_count
      assert.ok(words > 1000, `book words ${words}`)
      const card = page.getByTestId('royalty-card')
      await card.getByTestId('royalty-mode').filter({ hasText: '千字买断' }).waitFor()
      const flat = `¥ ${((words / 1000) * 50).toFixed(2)}`
      assert.equal(await card.getByTestId('royalty-estimate').textContent(), flat)

      await card.locator('button[title="设置稿酬计算方式"]').click()
      const dialog = page.getByTestId('revenue-dialog')
      await dialog.getByRole('tab', { name: '千字+分成' }).click()
      await dialog.getByText('千字订阅价 × 均订 × 作者分成。在线连载最主流的算法。').waitFor()
      const share = `¥ ${((words / 1000) * 0.05 * 30000 * 0.6).toFixed(2)}`
      assert.equal(await dialog.getByTestId('revenue-preview').textContent(), share)
      await page.locator('.n-modal').getByRole('button', { name: '保存' }).click()
      await page.getByText('已保存稿酬配置').first().waitFor()
      await card.getByTestId('royalty-mode').filter({ hasText: '千字+分成' }).waitFor()
      assert.equal(await card.getByTestId('royalty-estimate').textContent(), share)

      const stored = await call(svc, session.token, 'GET', `/api/mobile/notebook/books/${bookId}/revenue-config`)
      assert.equal(stored.config.mode, 'share')
      await page.reload()
      await page.locator(SURFACE).waitFor()
      await card.getByTestId('royalty-mode').filter({ hasText: '千字+分成' }).waitFor()
      assert.equal(await card.getByTestId('royalty-estimate').textContent(), share)
    })
  })

  it('adopting a name the scan found files it as a setting, whose reference then goes into the text', async () => {
    await withEditor([{ name: '采纳章', content: STORY }], async ({ page, bookId }) => {
      await rail(page, 'character').click()
      const people = panel(page, 'character')
      const named = (kind, name) =>
        people.locator(`.dk-card[data-kind="${kind}"]`).filter({ has: page.locator('strong', { hasText: new RegExp(`^${name}$`) }) })
      const found = named('entity', '林远')
      await found.waitFor()
      assert.equal(await people.locator('.dk-card[data-kind="setting"]').count(), 0)

      await found.getByRole('button', { name: '采纳' }).click()
      await page.getByText('「林远」已采纳').first().waitFor()
      const filed = named('setting', '林远')
      await filed.waitFor()
      await filed.getByText('已识别').waitFor()
      assert.equal(await named('entity', '林远').count(), 0)
      const settings = await call(svc, session.token, 'GET', `/api/mobile/worldbuild/books/${bookId}/settings?type=character`)
      const lin = settings.items.find((s) => s.name === '林远')
      assert.ok(lin && lin.linked_entity_id, 'the setting keeps the finding it came from')

      await page.locator(SURFACE).click()
      await page.keyboard.press('Control+End')
      await filed.getByRole('button', { name: '插入引用' }).click()
      await page.getByText('已插入引用「林远」').first().waitFor()
      await page.locator(`${SURFACE} setting-ref[data-id="${lin.id}"], ${SURFACE} [data-setting-id="${lin.id}"], ${SURFACE} .setting-ref`).first().waitFor()
    })
  })

  it('a quick note captured in 闪念 goes into the text as typed text and is saved', async () => {
    await withEditor([{ name: '闪念章', content: '开头一句。' }], async ({ page, bookId, chapterIds }) => {
      await rail(page, 'notes').click()
      const notes = panel(page, 'notes')
      const note = `*星号不是强调* ${Date.now()}`
      await notes.locator('textarea').fill(note)
      await notes.locator('textarea').press('Control+Enter')
      const card = notes.locator('.dk-note-card').filter({ hasText: note })
      await card.waitFor()
      assert.equal((await notes.locator('textarea').inputValue()), '')
      const listed = await call(svc, session.token, 'GET', `/api/mobile/notes?book_id=${bookId}`)
      assert.ok(listed.items.some((n) => n.content === note && n.book_id === bookId))

      await card.locator('button[title="插入到正文"]').click()
      await page.locator(SURFACE).getByText(note).waitFor()
      await page.keyboard.press('Control+s')
      await waitForStatus(page, '已保存')
      const saved = await readChapter(svc, session.token, chapterIds[0])
      assert.equal(saved.content, `开头一句。\n\n\\*星号不是强调\\* ${note.split(' ')[1]}`)
    })
  })

  it('collapsed, a rail tab floats its panel over the text and Escape closes it', async () => {
    await withEditor([{ name: '收起章', content: STORY }], async ({ page }) => {
      await panel(page, 'stats').waitFor()
      await page.locator(`${DOCK} button[title="收起工具"]`).click()
      await page.getByTestId('dock-body').waitFor({ state: 'detached' }).catch(() => {})
      assert.equal(await page.locator(`${DOCK} .dock-panel`).isVisible(), false)
      assert.ok(await page.locator(`${DOCK} button[title="展开工具"]`).isVisible())

      await rail(page, 'notes').click()
      const floating = page.getByTestId('dock-floating')
      await floating.waitFor({ state: 'visible' })
      assert.equal(await floating.locator('.dock-panel-title').textContent(), '闪念')
      assert.ok(await floating.locator('button[title="关闭 (Esc)"]').isVisible())
      await page.keyboard.press('Escape')
      await floating.waitFor({ state: 'hidden' })

      await rail(page, 'stats').click()
      await floating.waitFor({ state: 'visible' })
      await page.getByTestId('dock-mask').click({ position: { x: 20, y: 200 } })
      await floating.waitFor({ state: 'hidden' })

      await page.locator(`${DOCK} button[title="展开工具"]`).click()
      await page.getByTestId('dock-body').waitFor({ state: 'visible' })
    })
  })
})
