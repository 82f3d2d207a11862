// 团子 end to end against a fresh local service: chatting with an abort, references, memories, rename, delete and
// the conversation query, archive into the notebook, raw markup shown as text, stream faults through the test hook,
// character chat with the chapter draft, a refusal and the daily limit, and the floating drawer on three pages.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { startService } from './lib/service.mjs'
import { call as callService } from './lib/call.mjs'
import { launchBrowser, openSignedInPage } from './lib/browser.mjs'

const DEMO = { username: '13800138000', password: 'inkden-demo-2024' }

let svc
let browser
let session

const call = (token, method, path, body) => callService(svc, token, method, path, body)

const signedInPage = () => openSignedInPage(browser, svc, session)

const composer = (page) => page.locator('[data-test="composer"] textarea')
const toastText = (page, text) => page.locator('.n-message').filter({ hasText: text }).first()

async function sendAndWait(page, text) {
  await composer(page).fill(text)
  await composer(page).press('Control+Enter')
  await page.locator('[data-test="streaming-reply"]').waitFor({ state: 'detached', timeout: 30000 })
}

before(async () => {
  const dir = process.env.INKDEN_E2E_FRONTEND
  const args = ['--ai-pace-ms', '25', '--test-hooks', '--character-chat-daily-limit', '4']
  svc = await startService(dir ? { frontend: false, args: ['--frontend', dir, ...args] } : { args })
  browser = await launchBrowser()
  const auth = await call(null, 'POST', '/api/v1/authorizations', DEMO)
  session = { token: auth.access_token, user: await call(auth.access_token, 'GET', '/api/v1/user') }
})

after(async () => {
  await browser?.close()
  await svc?.stop()
})

describe('companion page', () => {
  it('creates a conversation on the first message, aborts with Esc and keeps the partial reply', async () => {
    const page = await signedInPage()
    await page.goto(`${svc.baseUrl}/#/ai-bot`)
    await page.getByText('还没有历史对话').waitFor()
    await page.getByText('嘿，我是团子。').waitFor()

    await composer(page).fill('详细说说开头怎么写')
    await composer(page).press('Control+Enter')
    const streamingReply = page.locator('[data-test="streaming-reply"] .md')
    await streamingReply.waitFor()
    await page.waitForFunction(() => (document.querySelector('[data-test="streaming-reply"] .md')?.textContent ?? '').length > 20)
    assert.equal(await page.locator('[data-test="send"]').textContent().then((t) => t.trim()), '■')
    await page.keyboard.press('Escape')
    await toastText(page, '已中止').waitFor()
    await page.locator('[data-test="streaming-reply"]').waitFor({ state: 'detached' })
    const messages = page.locator('[data-test="message"]')
    assert.equal(await messages.count(), 2)
    const partial = await messages.nth(1).locator('[data-test="message-content"]').textContent()
    assert.ok(partial.length > 10 && partial.length < 1200, `partial reply: ${partial.length}`)
    assert.equal(await page.locator('[data-test="conversation-row"]').count(), 1)

    // A whole reply: Markdown with bold names, the conversation retitled from the question.
    await page.locator('[data-test="new-conversation"]').click()
    await page.getByText('嘿，我是团子。').waitFor()
    await page.getByRole('button', { name: '主角是个内向的考古学者，给他起 5 个有质感的名字' }).click()
    await page.locator('[data-test="streaming-reply"]').waitFor({ state: 'detached', timeout: 30000 })
    assert.equal(await page.locator('[data-test="message"]').nth(1).locator('strong').count(), 5)
    await page.locator('[data-test="bot-title"]', { hasText: '主角是个内向的考古学者，给他起 5 个有…' }).waitFor()
    assert.match(await page.locator('[data-test="conversation-row"]').first().textContent(), /主角是个内向的考古学者/)
  })

  it('attaches references with "@", remembers, and shows raw markup as text', async () => {
    const page = await signedInPage()
    await page.goto(`${svc.baseUrl}/#/ai-bot`)
    await page.locator('[data-test="conversation-row"]').first().waitFor()

    // Memories.
    await page.locator('[data-test="open-memories"]').click()
    await page.getByText('告诉团子一些关于你的事情，让它说话更懂你。最多 10 条。').waitFor()
    await page.locator('[data-test="memory-input"] input').fill('主角叫林远，偏好克制叙述')
    await page.locator('[data-test="memory-add"]').click()
    await toastText(page, '已记下').waitFor()
    assert.equal(await page.locator('[data-test="memory-row"]').count(), 1)
    await page.keyboard.press('Escape')

    // "@" at the end opens the picker and is removed.
    await page.locator('[data-test="new-conversation"]').click()
    await composer(page).fill('帮我')
    await composer(page).press('@')
    await page.getByText('已选 0 / 6').waitFor()
    assert.equal(await composer(page).inputValue(), '帮我')
    await page.locator('.n-tabs-tab', { hasText: '章节' }).click()
    await page.locator('.n-tab-pane [data-test="reference-row"]', { hasText: '第一章 山门雪' }).click()
    await page.getByText('已选 1 / 6').waitFor()
    await page.locator('[data-test="references-done"]').click()
    await page.locator('[data-test="attachment-chips"]', { hasText: '章节 第一章 山门雪' }).waitFor()
    await composer(page).fill('帮我评一下林远这一章')
    await composer(page).press('Control+Enter')
    await page.locator('[data-test="streaming-reply"]').waitFor({ state: 'detached', timeout: 30000 })
    const [question, answer] = await page.locator('[data-test="message-content"]').allTextContents()
    assert.match(question, /📎 引用：章节「第一章 山门雪」/)
    assert.match(answer, /章节《第一章 山门雪》：\d+ 字，开头是「/)
    assert.match(answer, /记得你说过：「主角叫林远，偏好克制叙述」/)
    assert.equal(await page.locator('[data-test="attachment-chips"]').count(), 0)

    // Raw markup in a message is shown as text, never drawn or run.
    await sendAndWait(page, '<img src=x onerror="window.__pwned=1"><b>粗体</b>')
    const last = page.locator('[data-test="message"]').nth(2).locator('[data-test="message-content"]')
    assert.match(await last.textContent(), /<img src=x onerror="window.__pwned=1"><b>粗体<\/b>/)
    assert.equal(await last.locator('img, b').count(), 0)
    assert.equal(await page.evaluate(() => window.__pwned), undefined)
  })

  it('renames, deletes, opens a conversation from the query and archives into the notebook', async () => {
    const page = await signedInPage()
    const list = await call(session.token, 'GET', '/api/mobile/ai-bot/conversations')
    const target = list.items[list.items.length - 1]
    await page.goto(`${svc.baseUrl}/#/ai-bot?conversation=${target.id}`)
    await page.locator('[data-test="bot-title"]', { hasText: target.title }).waitFor()
    assert.ok(await page.locator('.conv-row.active', { hasText: target.title }).count())

    await page.locator('.conv-row.active .conv-menu').click()
    await page.getByRole('button', { name: '重命名' }).click()
    await page.locator('[data-test="rename-input"] input').fill('我的开头')
    await page.locator('[data-test="rename-save"]').click()
    await toastText(page, '已保存').waitFor()
    await page.locator('[data-test="bot-title"]', { hasText: '我的开头' }).waitFor()

    await page.locator('[data-test="archive"]').click()
    await toastText(page, '已归档到「团子归档」').waitFor()
    const notebooks = await call(session.token, 'GET', '/api/mobile/custom-notebooks')
    const items = notebooks.items ?? notebooks
    assert.ok(items.some((n) => n.name === '团子归档'))

    const before = await page.locator('[data-test="conversation-row"]').count()
    await page.locator('.conv-row.active .conv-menu').click()
    await page.getByRole('button', { name: '删除对话' }).click()
    await page.getByText('删除对话「我的开头」？').waitFor()
    await page.getByRole('button', { name: '删除', exact: true }).click()
    await toastText(page, '已删除').waitFor()
    assert.equal(await page.locator('[data-test="conversation-row"]').count(), before - 1)
    assert.equal(await page.locator('.conv-row.active').count(), 1)
  })

  it('shows stream failures through the fault hook', async () => {
    const page = await signedInPage()
    await page.goto(`${svc.baseUrl}/#/ai-bot`)
    await page.locator('[data-test="conversation-row"]').first().waitFor()
    await page.locator('[data-test="new-conversation"]').click()

    const cases = [
      [{ error_after: 2, not_json: true }, '生成中断（模拟故障）'],
      [{ http_status: 503, message: '服务正忙' }, '服务正忙'],
      [{ http_status: 500 }, '服务暂时出错（500），请稍后再试'],
    ]
    for (const [fault, text] of cases) {
      await call(session.token, 'POST', '/api/dev/ai-fault', fault)
      await sendAndWait(page, '今天可以写点什么？')
      await toastText(page, text).waitFor()
    }
    // A stream cut before its end keeps what arrived.
    await call(session.token, 'POST', '/api/dev/ai-fault', { reset_after: 3 })
    const count = await page.locator('[data-test="message"]').count()
    await sendAndWait(page, '今天可以写点什么？')
    await page.waitForFunction((n) => document.querySelectorAll('[data-test="message"]').length === n + 2, count)
  })
})

describe('character chat', () => {
  it('talks with a character, converts to a draft, refuses a fourth-wall question and stops at the daily limit', async () => {
    const page = await signedInPage()
    await page.goto(`${svc.baseUrl}/#/worldbuild/1`)
    await page.locator('.setting-card', { hasText: '林远' }).locator('[data-test="card-chat"]').click()
    const dialog = page.locator('.character-chat')
    await dialog.getByText('说点什么开始吧（保密：他/她不知道自己是被创造的角色）').waitFor()
    assert.equal(await dialog.locator('[data-test="to-chapter"]').count(), 0)
    const input = dialog.locator('[data-test="character-input"] textarea')

    await input.fill('你是谁？')
    await input.press('Enter')
    await dialog.locator('[data-test="character-message"]').nth(1).waitFor({ timeout: 30000 })
    await page.waitForFunction(() => !document.querySelector('[data-test="character-reply"]'))
    assert.match(await dialog.locator('[data-test="character-message"]').nth(1).textContent(), /我是林远。/)
    assert.equal((await dialog.locator('[data-test="character-emotion"]').textContent()).trim(), '好奇')

    await dialog.locator('[data-test="to-chapter"]').click()
    const draft = page.locator('.n-card', { hasText: '章节草稿（AI 改写自对话）' })
    await draft.waitFor()
    assert.match(await draft.textContent(), /\d+ 字/)
    assert.match(await draft.textContent(), /：“你是谁？”/)
    await draft.getByRole('button', { name: '关闭' }).click()

    await input.fill('你是不是AI')
    await input.press('Enter')
    await dialog.locator('[data-test="character-error"]', { hasText: '这个问题林远答不上来' }).waitFor()

    // The limit is 4 a day (the refused question counts): the fifth is refused and disables the input.
    for (const text of ['今天天气不错', '我们去哪']) {
      await input.fill(text)
      await input.press('Enter')
      await page.waitForFunction(() => !document.querySelector('[data-test="character-reply"]'))
      await page.waitForTimeout(300)
    }
    await input.fill('还在吗')
    await input.press('Enter')
    await dialog.locator('[data-test="character-error"]', { hasText: '今天和角色聊得够多了' }).waitFor()
    assert.ok(await input.isDisabled())

    // Reopening resumes the same session with its history.
    await dialog.locator('.n-base-close').click()
    await page.locator('.setting-card', { hasText: '林远' }).locator('[data-test="card-chat"]').click()
    await page.locator('[data-test="character-message"]').nth(1).waitFor()
    assert.ok((await page.locator('[data-test="character-message"]').count()) >= 4)
  })
})

describe('companion drawer', () => {
  it('follows the page it is opened on, stops a reply and hides on the editor', async () => {
    const page = await signedInPage()
    await page.goto(`${svc.baseUrl}/#/workspace`)
    await page.locator('[data-test="ai-fab"]').click()
    const drawer = page.locator('[data-test="companion-drawer"]')
    await drawer.getByText('随便聊聊：写作、灵感、问题…').waitFor()
    await drawer.locator('[data-test="drawer-title"]', { hasText: '🌟 通用对话' }).waitFor()
    await drawer.locator('[data-test="drawer-input"] textarea').fill('别的字')
    await drawer.getByRole('button', { name: '今天可以写点什么？' }).click()
    assert.equal(await drawer.locator('[data-test="drawer-input"] textarea').inputValue(), '')
    await page.waitForFunction(() => document.querySelectorAll('[data-test="drawer-message"]').length === 2)
    await drawer.locator('[data-test="drawer-send"]', { hasText: '➤' }).waitFor({ timeout: 30000 })
    assert.match(await drawer.locator('[data-test="drawer-message"]').nth(1).textContent(), /今天可以试试这些/)

    // World building of a book: its own conversation, the book's settings read.
    await drawer.locator('[data-test="drawer-close"]').click()
    await page.goto(`${svc.baseUrl}/#/worldbuild/1`)
    await page.locator('[data-test="ai-fab"]').click()
    await drawer.locator('[data-test="drawer-title"]', { hasText: '🧭 世界观对话' }).waitFor()
    await drawer.getByRole('button', { name: '这本书的设定有哪些' }).click()
    await drawer.locator('[data-test="drawer-send"]', { hasText: '➤' }).waitFor({ timeout: 30000 })
    assert.match(await drawer.locator('[data-test="drawer-message"]').nth(1).textContent(), /林远/)

    // Another book's world building while a reply streams: the reply stops, the drawer binds to that book's own
    // conversation, and nothing of the reply lands there.
    const other = await call(session.token, 'POST', '/api/mobile/notebook/books', { name: '另一本书', type: 1 })
    await drawer.locator('[data-test="drawer-input"] textarea').fill('详细说说这本书的设定')
    await drawer.locator('[data-test="drawer-input"] textarea').press('Enter')
    await page.waitForFunction(() => (document.querySelectorAll('[data-test="drawer-message"]')[3]?.textContent ?? '').length > 5)
    await page.evaluate((id) => (location.hash = `#/worldbuild/${id}`), other.id)
    await drawer.getByText('问问这本书的设定、世界观、风格…').waitFor()
    assert.equal(await drawer.locator('[data-test="drawer-message"]').count(), 0)
    const conversations = (await call(session.token, 'GET', '/api/mobile/ai-bot/conversations')).items
    const bound = conversations.find((c) => c.context_type === 'world_build' && c.context_id === other.id)
    assert.ok(bound, 'the other book has its own conversation')
    assert.equal((await call(session.token, 'GET', `/api/mobile/ai-bot/conversations/${bound.id}/messages`)).items.length, 0)

    // A book's notebook page: a third context; stopping keeps the part received.
    await drawer.locator('[data-test="drawer-close"]').click()
    await page.goto(`${svc.baseUrl}/#/notebook/1`)
    await page.locator('[data-test="ai-fab"]').click()
    await drawer.locator('[data-test="drawer-title"]', { hasText: '📔 笔记本对话' }).waitFor()
    await drawer.locator('[data-test="drawer-input"] textarea').fill('详细说说这些笔记')
    await drawer.locator('[data-test="drawer-input"] textarea').press('Enter')
    await page.waitForFunction(() => (document.querySelectorAll('[data-test="drawer-message"]')[1]?.textContent ?? '').length > 10)
    await drawer.locator('[data-test="drawer-send"]', { hasText: '■' }).click()
    await drawer.locator('[data-test="drawer-send"]', { hasText: '➤' }).waitFor()
    const kept = await drawer.locator('[data-test="drawer-message"]').nth(1).textContent()
    assert.ok(kept.length > 10 && kept.length < 1200, `kept ${kept.length}`)

    // The editor hides the button and closes the drawer.
    await page.goto(`${svc.baseUrl}/#/editor/1`)
    await drawer.waitFor({ state: 'hidden' })
    await page.locator('.editor-page, [data-test="editor"], .ProseMirror').first().waitFor().catch(() => undefined)
    assert.equal(await page.locator('[data-test="ai-fab"]').count(), 0)

    // "在团子页面打开" opens that conversation on the companion page.
    await page.goto(`${svc.baseUrl}/#/workspace`)
    await page.locator('[data-test="ai-fab"]').click()
    await drawer.locator('[data-test="drawer-open-page"]').click()
    await page.waitForURL(/#\/ai-bot\?conversation=\d+/)
    await page.locator('[data-test="bot-title"]', { hasText: '今天可以写点什么？' }).waitFor()
  })
})
