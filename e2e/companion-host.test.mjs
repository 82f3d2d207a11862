// 团子 in the real host (WebKitGTK under Xvfb, the interface from the private scheme): character chat streams a
// reply over the service's event stream and converts it to a draft, and the floating drawer streams a reply on the
// workspace and closes on the editor.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { startSignedInHost } from './lib/host.mjs'
import { startService } from './lib/service.mjs'
import { signIn } from './editor.helpers.mjs'


let svc, h, session

function fill(selector, value) {
  return h.execute(
    `const el = document.querySelector(arguments[0]); el.focus(); el.value = arguments[1]
     el.dispatchEvent(new Event('input', { bubbles: true }))`,
    selector,
    value,
  )
}

function pressEnter(selector) {
  return h.execute(
    `document.querySelector(arguments[0]).dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))`,
    selector,
  )
}

before(async () => {
  const dir = process.env.INKDEN_E2E_FRONTEND
  const args = ['--ai-pace-ms', '10']
  svc = await startService(dir ? { frontend: false, args: ['--frontend', dir, ...args] } : { args })
  session = await signIn(svc)
  h = await startSignedInHost(svc, session)
})

after(async () => {
  await h?.stop()
  await svc?.stop()
})

test('character chat streams a reply in the character voice and writes a chapter draft', { timeout: 120000 }, async () => {
  await h.execute(`location.hash = '#/worldbuild/1'`)
  await h.waitFor(
    `return !![...document.querySelectorAll('.setting-card')].find((c) => c.textContent.includes('林远'))`,
    (v) => v,
    20000,
  )
  await h.execute(
    `[...document.querySelectorAll('.setting-card')].find((c) => c.textContent.includes('林远'))
       .querySelector('[data-test="card-chat"]').click()`,
  )
  await h.waitFor(`return !!document.querySelector('[data-test="character-input"] textarea')`, (v) => v, 20000)
  await h.waitFor(`return document.querySelector('.character-chat')?.textContent.includes('说点什么开始吧')`, (v) => v, 20000)
  await fill('[data-test="character-input"] textarea', '你是谁？')
  await pressEnter('[data-test="character-input"] textarea')
  await h.waitFor(
    `return document.querySelectorAll('[data-test="character-message"]').length === 2 && !document.querySelector('[data-test="character-reply"]')`,
    (v) => v,
    30000,
  )
  const reply = await h.execute(`return document.querySelectorAll('[data-test="character-message"]')[1].textContent`)
  assert.match(reply, /我是林远。/)
  assert.equal(await h.execute(`return document.querySelector('[data-test="character-emotion"]').textContent.trim()`), '好奇')
  await h.execute(`document.querySelector('[data-test="to-chapter"]').click()`)
  await h.waitFor(`return document.body.textContent.includes('章节草稿（AI 改写自对话）')`, (v) => v, 30000)
})

test('the drawer streams a reply on the workspace and closes on the editor', { timeout: 120000 }, async () => {
  await h.execute(`document.querySelector('.character-chat .n-base-close')?.click(); location.hash = '#/workspace'`)
  await h.waitFor(`return !!document.querySelector('[data-test="ai-fab"]')`, (v) => v, 20000)
  await h.execute(`document.querySelector('[data-test="ai-fab"]').click()`)
  await h.waitFor(
    `return [...document.querySelectorAll('[data-test="companion-drawer"] button')].some((b) => b.textContent.includes('今天可以写点什么？'))`,
    (v) => v,
    20000,
  )
  await h.execute(
    `[...document.querySelectorAll('[data-test="companion-drawer"] button')].find((b) => b.textContent.includes('今天可以写点什么？')).click()`,
  )
  await h.waitFor(
    `const m = document.querySelectorAll('[data-test="drawer-message"]'); return m.length === 2 && m[1].textContent.includes('定个小目标')`,
    (v) => v,
    30000,
  )
  await h.execute(`location.hash = '#/editor/1'`)
  // The button is also absent while the drawer is open, so wait for the route and the drawer itself.
  await h.waitFor(`return location.hash`, (v) => v.startsWith('#/editor/1'), 20000)
  await h.waitFor(
    `const d = document.querySelector('[data-test="companion-drawer"]'); return !d || getComputedStyle(d).display === 'none'`,
    (v) => v,
    20000,
  )
  assert.equal(await h.execute(`return !!document.querySelector('[data-test="ai-fab"]')`), false)
})
