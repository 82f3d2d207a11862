// Practice in the real host (WebKitGTK under Xvfb, the interface from the private scheme): a work written on a
// type's current practice with its draft restored after a reload, submitted, scored and guided for 8 points, the
// draft gone afterwards; the whole work saved as a long image through the native save dialog; and the challenge
// tabs.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { startSignedInHost, acceptSaveDialog } from './lib/host.mjs'
import { call } from './lib/call.mjs'
import { signIn, startEditorService } from './editor.helpers.mjs'

const BODY = '雨停了，夜市的灯笼一盏一盏暗下去。\n我听见自己的脚步在空巷里留下回声，像有人跟在身后。'

let svc, h, session

const text = () => h.execute(`return document.body.innerText`)

function clickSelector(selector) {
  return h.execute(
    `const el = document.querySelector(arguments[0]); if (el) el.click(); return !!el`,
    selector,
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

test('write with a restored draft, submit, then score and guidance for 8 points', { timeout: 180000 }, async () => {
  const points = async () => (await call(svc, session.token, 'GET', '/api/mobile/me/profile')).stats.points
  await h.execute(`location.hash = '#/practice'`)
  await h.waitFor(`return document.querySelectorAll('[data-test="all-types"] .type-card').length`, (n) => n === 11, 20000)
  assert.ok(await clickSelector('[data-test="all-types"] .type-card[data-url="scene"]'))
  await h.waitFor(`return !!document.querySelector('[data-test="start-writing"]')`, (v) => v, 20000)
  assert.ok(await clickSelector('[data-test="start-writing"]'))
  await h.waitFor(`return !!document.querySelector('[data-test="body"] textarea')`, (v) => v, 20000)
  const practiceId = Number(/write\/(\d+)/.exec(await h.execute(`return location.hash`))[1])

  await fill('[data-test="title"] input', '夜市')
  await fill('[data-test="body"] textarea', BODY)
  await h.waitFor(`return document.querySelector('[data-test="draft-status"]').textContent`, (t) => /^草稿已存 · \d\d:\d\d$/.test(t), 10000)
  await h.execute(`location.reload()`)
  await h.waitFor(`return document.querySelector('[data-test="draft-status"]')?.textContent`, (t) => t === '已恢复上次草稿', 20000)
  assert.equal(await h.execute(`return document.querySelector('[data-test="body"] textarea').value`), BODY)

  const before = await points()
  assert.ok(await clickSelector('[data-test="submit"]'))
  await h.waitFor(`return location.hash`, (v) => /^#\/practice\/topics\/\d+$/.test(v), 20000)
  assert.equal(await h.execute(`return localStorage.getItem(arguments[0])`, `practice-draft:${practiceId}:na`), null)

  await h.waitFor(`return !!document.querySelector('[data-test="start-score"]')`, (v) => v, 20000)
  assert.ok(await clickSelector('[data-test="start-score"]'))
  await h.waitFor(`return !!document.querySelector('[data-test="breakdown"]')`, (v) => v, 20000)
  const shown = await text()
  for (const label of ['综合分', '内容质量 / 40', '技法运用 / 30', '题目契合 / 20', '创新亮点 / 10']) assert.ok(shown.includes(label), label)
  assert.ok(await clickSelector('[data-test="start-guidance"]'))
  await h.waitFor(`return !!document.querySelector('[data-test="guidance-text"]')`, (v) => v, 20000)
  assert.equal(await points(), before - 8)
})

test('the whole work is saved as a long image through the save dialog', { timeout: 90000 }, async () => {
  await h.waitFor(`return !!document.querySelector('[data-test="share"]')`, (v) => v, 20000)
  assert.ok(await clickSelector('[data-test="share"]'))
  const saved = await acceptSaveDialog(h)
  assert.match(saved, /夜市-长图\.png/)
  // A short enough path is shown whole: the file is there and is a PNG.
  const path = /已保存到 (\/\S+?\.png)/.exec(saved)?.[1]
  if (path) assert.equal(readFileSync(path).subarray(1, 4).toString(), 'PNG')
})

test('the challenge tabs list their own challenges', { timeout: 60000 }, async () => {
  await h.execute(`location.hash = '#/practice/challenges'`)
  await h.waitFor(`return document.querySelectorAll('.challenge-card').length`, (n) => n === 2, 20000)
  await h.execute(`[...document.querySelectorAll('.n-tabs-tab')].find((t) => t.textContent.includes('已结束')).click()`)
  await h.waitFor(`return [...document.querySelectorAll('.challenge-card')].map((c) => c.textContent).join('|')`, (t) => t.includes('冬夜短篇征文'), 20000)
})
