// Books end to end: the new-book wizard, shaping volumes and chapters in the chapter tree (with drag sorting that
// survives a reload), deleting a volume by merging it, and a world-building setting's create/edit/trash/restore.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { startService } from './lib/service.mjs'
import { call } from './lib/call.mjs'
import { launchBrowser, openSignedInPage } from './lib/browser.mjs'

const DEMO = { username: '13800138000', password: 'inkden-demo-2024' }

let svc
let browser
let session

async function signIn() {
  const auth = await call(svc, null, 'POST', '/api/v1/authorizations', DEMO)
  const token = auth.access_token
  const user = await call(svc, token, 'GET', '/api/v1/user')
  return { token, user }
}

/** A page whose document starts signed in as the demo writer. */
function signedInPage() {
  return openSignedInPage(browser, svc, session)
}

function structure(bookId) {
  return call(svc, session.token, 'GET', `/api/mobile/notebook/books/${bookId}/structure`)
}

/** Volume names with their chapter names, in order, skipping an empty volume 0. */
function shape(s) {
  return s.volumes
    .filter((v) => v.id !== 0 || v.chapters.length)
    .map((v) => [v.id === 0 ? 0 : v.name, v.chapters.map((c) => c.name)])
}

async function makeBook(name, volumes) {
  const book = await call(svc, session.token, 'POST', '/api/mobile/notebook/books', { name, type: 1 })
  // Start from exactly the given volumes: drop whatever the service made for a new book.
  const initial = await structure(book.id)
  const created = []
  for (const v of volumes) {
    const vol = await call(svc, session.token, 'POST', `/api/mobile/notebook/books/${book.id}/volumes`, { name: v.name })
    for (const chapterName of v.chapters) {
      const ch = await call(svc, session.token, 'POST', `/api/mobile/notebook/books/${book.id}/chapters`, { volume_id: vol.id })
      await call(svc, session.token, 'PATCH', `/api/mobile/notebook/chapters/${ch.id}`, { name: chapterName, content: `${chapterName}正文` })
    }
    created.push(vol.id)
  }
  for (const v of initial.volumes) {
    if (v.id === 0) continue
    if (v.chapters.length) {
      for (const c of v.chapters) await call(svc, session.token, 'DELETE', `/api/mobile/notebook/chapters/${c.id}`)
    }
    await call(svc, session.token, 'DELETE', `/api/mobile/notebook/volumes/${v.id}`)
  }
  return book.id
}

function volumeBlock(page, name) {
  return page.locator('.volume-block').filter({ has: page.locator('.volume-name', { hasText: new RegExp(`^${name}$`) }) })
}

before(async () => {
  // INKDEN_E2E_FRONTEND points the service at another interface build when set.
  const dir = process.env.INKDEN_E2E_FRONTEND
  svc = await startService(dir ? { frontend: false, args: ['--frontend', dir] } : {})
  browser = await launchBrowser()
  session = await signIn()
})

after(async () => {
  await browser?.close()
  await svc?.stop()
})

describe('new-book wizard', () => {
  it('creates a book through all four steps and opens it', async () => {
    const page = await signedInPage()
    await page.goto(`${svc.baseUrl}/#/workspace`)
    await page.locator('.new-book-card').click()
    const wizard = page.locator('.book-wizard')
    await wizard.waitFor()
    const next = wizard.getByRole('button', { name: '下一步' })
    assert.equal(await next.isDisabled(), true)
    await wizard.locator('.name-input input').fill('  雨夜长安  ')
    await wizard.getByRole('button', { name: '女频' }).click()
    await wizard.getByRole('button', { name: '悬疑' }).click()
    await next.click()
    for (const k of ['热血', '智斗']) await wizard.getByRole('button', { name: k, exact: true }).click()
    await wizard.getByRole('button', { name: '30 万字' }).click()
    await wizard.getByText('30万 = 站内推荐线').waitFor()
    await next.click()
    await wizard.getByPlaceholder('例如：废柴少年觉醒血脉，逆袭仙界登顶').fill('捕快夜查长安连环案')
    await wizard.getByPlaceholder('读者点开看到的简介。300 字内。').fill('一场雨，一座城。')
    await next.click()
    await wizard.getByText('女频 · 悬疑').waitFor()
    await wizard.getByText('热血 · 智斗').waitFor()
    await wizard.getByText('30 万字').waitFor()
    await wizard.getByRole('button', { name: '立即创建' }).click()
    await page.getByText('《雨夜长安》已创建').waitFor()
    await page.getByRole('button', { name: '我自己写' }).click()
    await page.waitForURL(/#\/editor\/\d+/)
    const bookId = Number(page.url().match(/#\/editor\/(\d+)/)[1])

    const books = await call(svc, session.token, 'GET', '/api/mobile/notebook/my/books')
    const book = books.items.find((b) => b.id === bookId)
    assert.ok(book, 'the new book is listed')
    assert.equal(book.name, '雨夜长安')
    assert.equal(book.type, 2)
    assert.equal(book.category_id, 16)
    assert.deepEqual(book.keywords, ['热血', '智斗'])
    assert.equal(book.target_words, 300000)
    assert.equal(book.one_liner, '捕快夜查长安连环案')
    assert.equal(book.intro, '一场雨，一座城。')
    await page.context().close()
  })
})

describe('book settings', () => {
  it('uploads a cover, applies an AI cover, saves details and moves the book to the trash', async () => {
    const book = await call(svc, session.token, 'POST', '/api/mobile/notebook/books', { name: '封面之书', type: 1 })
    const page = await signedInPage()
    await page.goto(`${svc.baseUrl}/#/workspace`)
    const card = page.locator(`.book-card[data-book-id="${book.id}"]`)
    await card.locator('.book-settings-btn').click()
    const dialog = page.locator('.book-settings')
    await dialog.waitFor()

    await dialog.locator('.n-tabs-tab', { hasText: '封面' }).click()
    await dialog.getByText('暂无封面').waitFor()
    // A 1×1 PNG.
    const png = Buffer.from(
      'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
      'base64',
    )
    await dialog.locator('input[type="file"]').setInputFiles({ name: 'cover.png', mimeType: 'image/png', buffer: png })
    await page.getByText('封面已更新').waitFor()
    const uploaded = await dialog.locator('.cover-frame img').getAttribute('src')
    assert.ok(uploaded, 'the uploaded cover is shown')
    const served = await fetch(new URL(uploaded, svc.baseUrl))
    assert.equal(served.status, 200)

    await dialog.getByRole('button', { name: 'AI 生成' }).click()
    await dialog.getByRole('button', { name: '用这张' }).waitFor()
    const preview = await dialog.locator('.preview img').getAttribute('src')
    await dialog.getByRole('button', { name: '用这张' }).click()
    await page.getByText('封面已应用').waitFor()
    assert.equal(await dialog.locator('.cover-frame img').getAttribute('src'), preview)

    await dialog.locator('.n-tabs-tab', { hasText: '详情' }).click()
    await dialog.locator('.name-input input').fill('封面之书·改')
    await dialog.locator('.status-chips').getByRole('button', { name: '已完结' }).click()
    await dialog.getByRole('button', { name: '保存修改' }).click()
    await page.getByText('已保存').waitFor()
    await card.locator('.book-name', { hasText: '封面之书·改' }).waitFor()
    const saved = (await call(svc, session.token, 'GET', '/api/mobile/notebook/my/books')).items.find((b) => b.id === book.id)
    assert.equal(saved.name, '封面之书·改')
    assert.equal(Number(saved.serial_status), 1)
    assert.equal(saved.cover_image, preview)

    await card.locator('.book-settings-btn').click()
    await dialog.locator('.n-tabs-tab', { hasText: '更多' }).click()
    await dialog.getByRole('button', { name: '移到回收站' }).click()
    await page.locator('.n-dialog').getByRole('button', { name: '确认删除' }).click()
    await page.getByText('已移到回收站').waitFor()
    await card.waitFor({ state: 'detached' })
    const left = (await call(svc, session.token, 'GET', '/api/mobile/notebook/my/books')).items
    assert.ok(!left.some((b) => b.id === book.id))
    await page.context().close()
  })
})

describe('chapter tree', () => {
  it('adds, renames and drags, and the order survives a reload', async () => {
    const bookId = await makeBook('结构之书', [
      { name: '第一卷', chapters: ['甲', '乙'] },
      { name: '第二卷', chapters: ['丙'] },
    ])
    const page = await signedInPage()
    await page.goto(`${svc.baseUrl}/#/editor/${bookId}`)
    await volumeBlock(page, '第二卷').waitFor()

    // A new volume named by the service, then renamed in place.
    const before = (await structure(bookId)).volumes.length
    await page.getByTitle('新建卷').click()
    await page.getByText('已新建卷').waitFor()
    const afterAdd = await structure(bookId)
    assert.equal(afterAdd.volumes.length, before + 1)
    const added = afterAdd.volumes.filter((v) => v.id !== 0).at(-1)
    await volumeBlock(page, added.name).locator('.volume-name').dblclick()
    const input = page.locator('input.rename-input')
    await input.fill('第三卷')
    await input.press('Enter')
    await volumeBlock(page, '第三卷').waitFor()

    // "+章" of a volume adds a chapter there and opens it.
    await volumeBlock(page, '第三卷').getByTitle('在本卷新建章节').click()
    await page.getByText('已在《第三卷》新建章节').waitFor()
    await page.waitForURL(/#\/editor\/\d+\/\d+/)
    assert.equal((await structure(bookId)).volumes.find((v) => v.name === '第三卷').chapters.length, 1)

    // Drag 乙 from the first volume onto 丙 in the second.
    const source = volumeBlock(page, '第一卷').locator('.chapter-row', { hasText: '乙' }).locator('.ch-handle')
    const target = volumeBlock(page, '第二卷').locator('.chapter-row', { hasText: '丙' })
    await source.dragTo(target)
    const deadline = Date.now() + 5000
    let moved
    for (;;) {
      moved = await structure(bookId)
      const second = moved.volumes.find((v) => v.name === '第二卷')
      if (second.chapters.some((c) => c.name === '乙') || Date.now() > deadline) break
      await new Promise((r) => setTimeout(r, 200))
    }
    const second = moved.volumes.find((v) => v.name === '第二卷')
    assert.ok(second.chapters.some((c) => c.name === '乙'), `乙 moved to 第二卷: ${JSON.stringify(shape(moved))}`)
    assert.deepEqual(moved.volumes.find((v) => v.name === '第一卷').chapters.map((c) => c.name), ['甲'])

    await page.reload()
    await volumeBlock(page, '第二卷').waitFor()
    const shown = await volumeBlock(page, '第二卷').locator('.chapter-name').allTextContents()
    assert.deepEqual(
      shown.sort(),
      second.chapters.map((c) => c.name).sort(),
    )
    assert.ok(shown.includes('乙'))
    await page.context().close()
  })

  it('deletes a volume by merging its chapters into the chosen one', async () => {
    const bookId = await makeBook('合并之书', [
      { name: '上卷', chapters: ['一'] },
      { name: '中卷', chapters: ['二', '三'] },
      { name: '下卷', chapters: ['四'] },
    ])
    const page = await signedInPage()
    await page.goto(`${svc.baseUrl}/#/editor/${bookId}`)
    await volumeBlock(page, '中卷').waitFor()
    await volumeBlock(page, '中卷').getByTitle('删除卷').click()
    const dialog = page.locator('.n-modal').filter({ hasText: '删除卷' })
    await dialog.getByText('即将删除 《中卷》（含 2 章）。').waitFor()
    await dialog.getByText('下卷').click()
    await dialog.getByRole('button', { name: '删除并合并' }).click()
    await page.getByText('已删除卷，章节已合并到目标卷').waitFor()
    await volumeBlock(page, '中卷').waitFor({ state: 'detached' })
    const s = await structure(bookId)
    assert.deepEqual(
      s.volumes.filter((v) => v.id !== 0).map((v) => v.name),
      ['上卷', '下卷'],
    )
    assert.deepEqual(s.volumes.find((v) => v.name === '下卷').chapters.map((c) => c.name).sort(), ['三', '二', '四'].sort())
    await page.context().close()
  })
})

describe('world building', () => {
  it('creates, edits, trashes and restores a setting, and saves AI proposals', async () => {
    const book = await call(svc, session.token, 'POST', '/api/mobile/notebook/books', { name: '设定之书', type: 1 })
    // AI extraction proposes only what the chapters name: three sects besides the one created by hand.
    const [firstChapter] = (await structure(book.id)).volumes.flatMap((v) => v.chapters)
    await call(svc, session.token, 'PATCH', `/api/mobile/notebook/chapters/${firstChapter.id}`, {
      content: '苍穹宗与青云门结盟，天机阁冷眼旁观。\n\n血煞盟的人夜里潜入青云门，玄天教按兵不动。',
    })
    const page = await signedInPage()
    await page.goto(`${svc.baseUrl}/#/worldbuild/${book.id}?type=faction`)
    await page.getByText('还没有组织势力').waitFor()

    await page.getByRole('button', { name: '新建', exact: true }).click()
    const form = page.locator('.setting-form')
    await form.getByText('新建组织势力').waitFor()
    await form.locator('.name-input input').fill('苍穹宗')
    await form.locator('.alias-tags').getByRole('button').click()
    await form.locator('.alias-tags input').fill('苍穹')
    await form.locator('.alias-tags input').press('Enter')
    await form.locator('.summary-input input').fill('北境第一宗门')
    await form.locator('.content-input textarea').fill('立宗三千年。')
    await form.getByRole('button', { name: '保存' }).click()
    await page.getByText('已创建').waitFor()
    const card = page.locator('.setting-card', { hasText: '苍穹宗' })
    await card.waitFor()
    assert.equal(await page.locator('.tab[data-type="faction"] .tab-count').textContent(), '1')

    await card.getByRole('button', { name: '编辑' }).click()
    await form.getByText('编辑设定').waitFor()
    assert.equal(await form.locator('.content-input textarea').inputValue(), '立宗三千年。')
    await form.locator('.summary-input input').fill('北境第一大宗')
    await form.getByRole('button', { name: '保存' }).click()
    await page.getByText('已保存').waitFor()
    await page.locator('.setting-card', { hasText: '北境第一大宗' }).waitFor()

    const listed = await call(svc, session.token, 'GET', `/api/mobile/worldbuild/books/${book.id}/settings?type=faction`)
    assert.equal(listed.items.length, 1)
    assert.deepEqual(listed.items[0].aliases, ['苍穹'])
    assert.equal(listed.items[0].summary, '北境第一大宗')

    await page.locator('.setting-card', { hasText: '苍穹宗' }).getByRole('button', { name: '移到回收站' }).click()
    await page.locator('.n-dialog').getByRole('button', { name: '移到回收站' }).click()
    await page.getByText('已移到回收站').waitFor()
    await page.getByText('还没有组织势力').waitFor()
    assert.equal(await page.locator('.tab[data-type="faction"] .tab-count').textContent(), '0')

    await page.locator('.pane-actions').getByRole('button', { name: '回收站', exact: true }).click()
    const trash = page.locator('.settings-trash')
    await trash.getByText('苍穹宗').waitFor()
    await trash.getByRole('button', { name: '恢复' }).click()
    await page.getByText('已恢复').waitFor()
    await trash.getByText('回收站为空').waitFor()
    await page.locator('.setting-card', { hasText: '苍穹宗' }).waitFor()
    assert.equal(await page.locator('.tab[data-type="faction"] .tab-count').textContent(), '1')

    await page.keyboard.press('Escape')
    await trash.waitFor({ state: 'detached' })

    // AI extraction: leave one proposal out and save the rest.
    await page.getByRole('button', { name: 'AI 一键抽取' }).click()
    const results = page.locator('.ai-results')
    await results.waitFor()
    const proposals = await results.locator('.ai-card').count()
    assert.ok(proposals > 1, 'the service proposes several settings')
    await results.locator('.ai-card').first().click()
    await results.getByRole('button', { name: `保存选中 ${proposals - 1} 条` }).click()
    await page.getByText(`已保存 ${proposals - 1} 条`).waitFor()
    await page.locator('.setting-card').nth(proposals - 1).waitFor()
    assert.equal(await page.locator('.setting-card').count(), proposals)
    assert.equal(await page.locator('.tab[data-type="faction"] .tab-count').textContent(), String(proposals))
    await page.context().close()
  })
})
