// The community and outline pages in the real host (WebKitGTK under Xvfb, the interface from the private scheme,
// the service over its content policy): a message to a seeded friend reaches the service, an announcement's hostile
// HTML stays inert, and the AI book opener generates an outline from a book and opens that book's editor.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { startSignedInHost } from './lib/host.mjs'
import { call } from './lib/call.mjs'
import { signIn, startEditorService } from './editor.helpers.mjs'


let svc, h, session

/** Clicks the first element matching `selector` whose text contains `text`; resolves to whether one was found. */
function clickText(selector, text) {
  return h.execute(
    `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1]))
     if (el) el.click()
     return !!el`,
    selector,
    text,
  )
}

/** Types into a text field the way the UI kit listens for it. */
function fill(selector, value) {
  return h.execute(
    `const el = document.querySelector(arguments[0]); el.focus(); el.value = arguments[1]
     el.dispatchEvent(new Event('input', { bubbles: true }))`,
    selector,
    value,
  )
}

before(async () => {
  svc = await startEditorService()
  session = await signIn(svc)
  h = await startSignedInHost(svc, session)
})

after(async () => {
  await h?.stop()
  await svc?.stop()
})

test('a message to a friend is sent from the chat column and stored by the service', { timeout: 120000 }, async () => {
  await h.execute(`location.hash = '#/friends'`)
  await h.waitFor(`return document.querySelectorAll('.friend').length`, (n) => n > 0, 20000)
  const friendName = await h.execute(`const f = document.querySelector('.friend'); f.click(); return f.textContent`)
  await h.waitFor(`return !!document.querySelector('.composer-input')`, (v) => v, 20000)
  const text = `宿主里的消息 ${Date.now()}`
  await fill('.composer-input textarea, textarea.composer-input, .composer-input input', text)
  assert.ok(await clickText('button', '发送'), 'the send button is there')
  await h.waitFor(
    `return [...document.querySelectorAll('.chat-message.mine')].some((m) => m.textContent.includes(arguments[0]))`,
    (v) => v,
    20000,
    [text],
  )
  const conversations = await call(svc, session.token, 'GET', '/api/mobile/social/conversations')
  const list = conversations.items ?? conversations
  let stored = false
  for (const c of list) {
    const messages = await call(svc, session.token, 'GET', `/api/mobile/social/conversations/${c.id}/messages`)
    if (JSON.stringify(messages).includes(text)) stored = true
  }
  assert.ok(stored, `the message to ${friendName.trim()} is stored`)
})

test('an announcement shows its formatting and none of its script, handler or frame', { timeout: 120000 }, async () => {
  await h.execute(`location.hash = '#/announcements'`)
  await h.waitFor(`return document.querySelectorAll('.announcement-card').length`, (n) => n > 0, 20000)
  assert.ok(await clickText('.announcement-card', '「夏夜」同题微小说挑战'))
  await h.waitFor(`return !!document.querySelector('.announcement-detail .announcement-html strong')`, (v) => v, 20000)
  const found = await h.execute(`const c = document.querySelector('.announcement-detail .announcement-html')
    return { items: c.querySelectorAll('li').length, script: c.querySelectorAll('script').length,
      frame: c.querySelectorAll('iframe').length, handler: c.querySelectorAll('[onerror]').length,
      injected: window.__injected === undefined ? null : window.__injected }`)
  assert.deepEqual(found, { items: 2, script: 0, frame: 0, handler: 0, injected: null })
})

test('the AI book opener turns a main line into an outline and opens the book', { timeout: 180000 }, async () => {
  const book = await call(svc, session.token, 'POST', '/api/mobile/notebook/books', { name: '宿主里的书', type: 1 })
  await h.execute(`location.hash = arguments[0]`, `#/ai-open-book?from_book=${book.id}`)
  await h.waitFor(`return !!document.querySelector('[data-mode="event"]')`, (v) => v, 20000)
  await h.execute(`document.querySelector('[data-mode="event"]').click()`)
  assert.ok(await clickText('button', '下一步'))
  await h.waitFor(`return !!document.querySelector('[data-test="name"] input')`, (v) => v, 20000)
  await fill('[data-test="name"] input', '宿主里的书')
  assert.ok(await clickText('button', '下一步'))
  await h.waitFor(`return !!document.querySelector('[data-test="main-line"] textarea')`, (v) => v, 20000)
  await fill('[data-test="main-line"] textarea', '落魄书生误入江湖，凭一支笔写尽天下不平事')
  assert.ok(await clickText('button.recipe', '探秘'))
  assert.ok(await clickText('button', '✨ 让 AI 开书'))
  await h.waitFor(`return [...document.querySelectorAll('button')].some((b) => b.textContent.includes('立即开书'))`, (v) => v, 60000)
  assert.ok(await clickText('button', '立即开书'))
  await h.waitFor(`return location.hash`, (v) => v.startsWith(`#/editor/${book.id}`), 30000)
  const outlines = await call(svc, session.token, 'GET', '/api/mobile/outline/my?per_page=50')
  const items = outlines.items ?? outlines.data ?? outlines
  assert.ok(JSON.stringify(items).includes(String(book.id)), 'the outline is bound to the book')
})
