// Outlines end to end against a fresh local service: the AI book opener in both modes, binding the outline to a
// book, a synopsis edit with a setting reference whose chip opens world building, the import into world building,
// copying as Markdown, and an opener failure.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { startService } from './lib/service.mjs'
import { call as callService } from './lib/call.mjs'
import { launchBrowser, openSignedInPage } from './lib/browser.mjs'

const DEMO = { username: '13800138000', password: 'inkden-demo-2024' }

let svc
let browser
let session

/** A raw service call as the writer holding `token` (null: signed out); resolves to the envelope's data. */
const call = (token, method, path, body) => callService(svc, token, method, path, body)

async function signedInPage() {
  const page = await openSignedInPage(browser, svc, session)
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: svc.baseUrl })
  return page
}

const recipe = (page, name) => page.locator('button.recipe').filter({ has: page.locator('.recipe-name', { hasText: new RegExp(`^${name}$`) }) })

/** Steps 1 and 2 of the opener: the approach and the work's name. */
async function chooseModeAndName(page, mode, name) {
  await page.locator(`[data-mode="${mode}"]`).click()
  await page.getByRole('button', { name: '下一步' }).click()
  await page.locator('[data-test="name"] input').fill(name)
  await page.getByRole('button', { name: '下一步' }).click()
}

before(async () => {
  const dir = process.env.INKDEN_E2E_FRONTEND
  const args = ['--ai-outline-delay-ms', '300']
  svc = await startService(dir ? { frontend: false, args: ['--frontend', dir, ...args] } : { args })
  browser = await launchBrowser()
  const auth = await call(null, 'POST', '/api/v1/authorizations', DEMO)
  session = { token: auth.access_token, user: await call(auth.access_token, 'GET', '/api/v1/user') }
})

after(async () => {
  await browser?.close()
  await svc?.stop()
})

describe('AI book opener and outlines', () => {
  it('opens a book from characters, binds it, references a setting, imports and copies', async () => {
    const page = await signedInPage()
    await page.goto(`${svc.baseUrl}/#/outline`)
    await page.getByText('还没有 AI 大纲').waitFor()
    await page.getByRole('button', { name: '✨ AI 开新书' }).click()
    await page.waitForURL(/#\/ai-open-book/)
    await chooseModeAndName(page, 'character', '长安春雨')
    for (const name of ['傲娇', '天才']) await recipe(page, name).click()
    await recipe(page, '成长').click()
    await page.getByRole('button', { name: '✨ 让 AI 开书' }).click()
    await page.getByText('团子正在为你开书…').waitFor()
    await page.waitForURL(/#\/outline\/\d+/)
    const outlineId = Number(page.url().match(/#\/outline\/(\d+)/)[1])
    await page.getByText('角色卡（2）').waitFor()
    assert.equal(await page.locator('.card.character').count(), 2)
    assert.deepEqual(await page.locator('.card.character .role').allTextContents(), ['核心攻略对象', '第二攻略对象'])
    assert.equal(await page.locator('button.edit').count(), 0, 'no editing before a book is bound')

    // Bind: a new book named after the outline, opened in the editor.
    await page.getByRole('button', { name: '立即开书' }).click()
    await page.getByText('新开一本作品').click()
    await page.getByText('已创建《长安春雨》').waitFor()
    await page.waitForURL(/#\/editor\/\d+/)
    const bookId = Number(page.url().match(/#\/editor\/(\d+)/)[1])
    const outline = await call(session.token, 'GET', `/api/mobile/outline/${outlineId}`)
    assert.equal(outline.book.id, bookId)

    // Import into world building, then nothing is left to import.
    await page.goto(`${svc.baseUrl}/#/outline/${outlineId}`)
    const importButton = page.locator('[data-test="import"]')
    await importButton.filter({ hasText: '导入到zizu' }).waitFor()
    await importButton.click()
    await page.getByText(/已导入 2 个人物、\d+ 条背景设定到zizu/).waitFor()
    await importButton.filter({ hasText: '已全部导入 ✓' }).waitFor()
    const settings = await call(session.token, 'GET', `/api/mobile/worldbuild/books/${bookId}/settings`)
    const hero = settings.items.find((s) => s.name === outline.characters[0].name)
    assert.ok(hero, 'the first card became a setting')
    assert.equal(settings.items.length, 2 + Object.keys(outline.background).length)

    // Edit the first synopsis with a reference to that setting.
    await page.locator('.card.chapter[data-position="0"] button.edit').click()
    await page.getByRole('button', { name: '引用设定' }).click()
    await page.getByText('选一个设定来引用').waitFor()
    await page.getByPlaceholder('搜索人物 / 场景 / 设定…').fill(hero.name)
    await page.locator(`.item[data-id="${hero.id}"]`).click()
    const box = page.locator('.card.chapter[data-position="0"] textarea')
    assert.ok((await box.inputValue()).endsWith(`@[${hero.name}](setting:${hero.id}) `))
    await page.getByRole('button', { name: '保存', exact: true }).click()
    await page.getByText('已保存（1 个设定引用）').waitFor()
    const refs = await call(session.token, 'GET', `/api/mobile/worldbuild/settings/${hero.id}/outline-refs`)
    assert.deepEqual(refs.items.map((r) => r.kind).sort(), ['chapter_ref', 'character_root'])

    // Copy as Markdown.
    await page.locator('[data-test="copy"]').click()
    await page.getByText('已复制 Markdown 到剪贴板').waitFor()
    const copied = await page.evaluate(() => navigator.clipboard.readText())
    assert.ok(copied.startsWith('# 长安春雨\n'))
    assert.ok(copied.includes(`@[${hero.name}](setting:${hero.id})`))

    // The reference chip opens world building on that setting.
    await page.locator(`.card.chapter[data-position="0"] [data-setting="${hero.id}"]`).click()
    await page.waitForURL(new RegExp(`#/worldbuild/${bookId}`))
    await page.context().close()
  })

  it('opens an outline for a new book from its main line, and 立即开书 goes straight to that book', async () => {
    const book = await call(session.token, 'POST', '/api/mobile/notebook/books', { name: '雨夜长安', type: 1 })
    const page = await signedInPage()
    await page.goto(`${svc.baseUrl}/#/ai-open-book?from_book=${book.id}`)
    await chooseModeAndName(page, 'event', '雨夜长安')
    await page.locator('[data-test="main-line"] textarea').fill('穿越成大唐落魄县令的现代刑警，凭破案逐步翻盘')
    await recipe(page, '探秘').click()
    await page.getByRole('button', { name: '✨ 让 AI 开书' }).click()
    await page.waitForURL(/#\/outline\/\d+/)
    await page.locator('.book-pill', { hasText: '雨夜长安' }).waitFor()
    await page.getByRole('button', { name: '立即开书' }).click()
    await page.waitForURL(new RegExp(`#/editor/${book.id}$`))
    const list = await call(session.token, 'GET', '/api/mobile/outline/my?per_page=50')
    const row = list.items.find((o) => o.book_name === '雨夜长安')
    assert.equal(row.main_line, '穿越成大唐落魄县令的现代刑警，凭破案逐步翻盘')
    await page.context().close()
  })

  it('shows why generation failed and returns to the recipes', async () => {
    const page = await signedInPage()
    await page.goto(`${svc.baseUrl}/#/ai-open-book?from_book=999999`)
    await chooseModeAndName(page, 'character', '无处安放')
    await recipe(page, '傲娇').click()
    await recipe(page, '复仇').click()
    await page.getByRole('button', { name: '✨ 让 AI 开书' }).click()
    await page.getByText('生成失败：作品不存在').waitFor()
    await page.locator('.step.current[data-step="3"]').waitFor()
    assert.equal(await recipe(page, '傲娇').getAttribute('aria-pressed'), 'true')
    await page.context().close()
  })
})
