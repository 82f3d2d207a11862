// The writing surface in the real host (WebKitGTK under Xvfb): the "@" list under page zoom set with the host's own
// Ctrl+= keys, a stretch of writing with headings, lists, references and saves that must leave no script error
// ("RangeError: Applying a mismatched transaction" among them) in the host's log, and the chapter exported as
// plain text through the native save dialog.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync, readdirSync, statSync } from 'node:fs'
import { join } from 'node:path'
import { startSignedInHost, acceptSaveDialog } from './lib/host.mjs'
import { call } from './lib/call.mjs'
import { makeBook, signIn, startEditorService } from './editor.helpers.mjs'

const SURFACE = '.editor-surface [contenteditable="true"]'
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

let svc, h, book

before(async () => {
  svc = await startEditorService()
  const session = await signIn(svc)
  book = await makeBook(svc, session.token, [{ name: '第一章', content: '开头一段。\n\n第二段。' }])
  await call(svc, session.token, 'POST', `/api/mobile/worldbuild/books/${book.bookId}/settings`, { type: 'character', name: '林晚' })
  h = await startSignedInHost(svc, session, { hash: `#/editor/${book.bookId}/${book.chapterIds[0]}`, ready: `return !!document.querySelector('${SURFACE} p')` })
})

after(async () => {
  await h?.stop()
  await svc?.stop()
})

/** Puts the cursor at the start of the first paragraph. */
function cursorAtStart() {
  return h.execute(`const el = document.querySelector('${SURFACE}'); el.focus();
    const s = getSelection(); s.selectAllChildren(el.querySelector('p')); s.collapseToStart()`)
}

test('the "@" list opens right under the "@" at page zoom 1.2 and 2.0', { timeout: 120000 }, async () => {
  for (const [presses, zoom] of [[2, 1.2], [8, 2.0]]) {
    await h.key(...Array(presses).fill('ctrl+equal'))
    await h.waitFor(`return window.__inkden_zoom`, (z) => Math.abs(z - zoom) < 1e-6)
    await cursorAtStart()
    await sleep(200)
    await h.xdotool('type', '@')
    await h.waitFor(`return !!document.querySelector('.md-picker-row')`, (v) => v)
    await sleep(300)
    // What lies just above the list's top-left corner, found by viewport point: the "@" just typed.
    const found = await h.execute(`
      const p = document.querySelector('.md-picker').getBoundingClientRect()
      const r = document.caretRangeFromPoint(p.left + 3, p.top - 12)
      const first = document.querySelector('${SURFACE} p')
      return { text: r && r.startContainer.textContent, offset: r && r.startOffset, inFirst: !!r && first.contains(r.startContainer), top: p.top, left: p.left }`)
    assert.ok(found.inFirst && found.text.startsWith('@') && found.offset <= 1, `zoom ${zoom}: above the list is ${JSON.stringify(found)}`)
    await h.key('Escape', 'BackSpace')
  }
  await h.key('ctrl+0')
})

test('writing with headings, a list, references and saves leaves no script error', { timeout: 180000 }, async () => {
  const wd = h.driver
  const el = await wd.request('POST', wd.session('/element'), { using: 'css selector', value: SURFACE })
  const id = Object.values(el)[0]
  // WebDriver keys: U+E007 Enter, U+E009 Control.
  const send = (text) => wd.request('POST', wd.session(`/element/${id}/value`), { text })
  const logBefore = h.log().length
  await h.key('ctrl+End')
  for (let round = 0; round < 3; round++) {
    await send('\ue007## 第二节\ue007- 一项\ue007二项\ue007\ue007她看见了@')
    await h.waitFor(`return !!document.querySelector('.md-picker-row')`, (v) => v)
    await send('\ue007正在窗边，雨下个不停。')
    await send('\ue009s')
    await send('保存之后接着写。')
    await sleep(2800) // past the autosave delay
    await send('自动保存之后再写，@林')
    await h.waitFor(`return !!document.querySelector('.md-picker-row')`, (v) => v)
    await send('\ue007引用之后紧接着写。')
  }
  await h.waitFor(`return document.querySelector('[data-testid="save-status"]').textContent`, (t) => !/未保存|保存中/.test(t), 15000)
  const text = await h.execute(`return document.querySelector('${SURFACE}').innerText`)
  assert.equal(text.split('林晚').length - 1, 6, text)
  const errors = h
    .log()
    .slice(logBefore)
    .split('\n')
    .filter((l) => /CONSOLE (JS )?ERROR|RangeError|mismatched transaction/.test(l))
  assert.deepEqual(errors, [])
})

test('a toast shows above an open dialog and its mask', { timeout: 60000 }, async () => {
  await h.execute(`location.hash = arguments[0]`, `#/worldbuild/${book.bookId}`)
  await h.waitFor(`return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === '新建')`, (v) => v, 20000)
  await h.execute(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '新建').click()`)
  await h.waitFor(`return !!document.querySelector('.setting-form .save-btn')`, (v) => v)
  await h.execute(`document.querySelector('.setting-form .save-btn').click()`)
  await h.waitFor(`return [...document.querySelectorAll('.n-message')].some((m) => m.textContent.includes('请填写名称'))`, (v) => v)
  await sleep(500)
  const onTop = await h.execute(`
    const el = [...document.querySelectorAll('.n-message')].find((m) => m.textContent.includes('请填写名称'))
    const r = el.getBoundingClientRect()
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)
    return { onTop: !!hit && el.contains(hit), hit: hit && hit.className }`)
  assert.ok(onTop.onTop, JSON.stringify(onTop))
})

/** Files named `name` under `dir`, at any depth. */
function findFiles(dir, name, out = []) {
  for (const entry of readdirSync(dir)) {
    const path = join(dir, entry)
    const st = statSync(path, { throwIfNoEntry: false })
    if (!st) continue
    if (st.isDirectory()) findFiles(path, name, out)
    else if (entry === name) out.push(path)
  }
  return out
}

test('the chapter is exported as plain text through the save dialog', { timeout: 90000 }, async () => {
  await h.execute(`location.hash = arguments[0]`, `#/editor/${book.bookId}/${book.chapterIds[0]}`)
  await h.waitFor(`return !!document.querySelector('${SURFACE} p') && !!document.querySelector('[data-testid="export-text"]')`, (v) => v, 20000)
  await h.execute(`document.querySelector('[data-testid="export-text"]').click()`)
  const saved = await acceptSaveDialog(h)
  assert.match(saved, /第一章\.txt/)
  const files = findFiles(h.root, '第一章.txt')
  assert.equal(files.length, 1, `saved as ${saved}`)
  const text = readFileSync(files[0], 'utf8')
  // The text written above, as plain text: headings without their marks, references as their names.
  assert.match(text, /^开头一段。/)
  assert.match(text, /\n第二节\n/)
  assert.match(text, /林晚/)
  assert.doesNotMatch(text, /<setting-ref|##/)
})
