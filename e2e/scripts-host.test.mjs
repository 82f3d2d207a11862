// The script editor in the real host (WebKitGTK under Xvfb) against a fresh local service: beats typed with real
// keys, Enter making the next beat, a speaker picked from the "@" list, saved automatically and read back from the
// service, with no script error in the host's log; then the script exported as Markdown through the native save
// dialog.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { startSignedInHost, acceptSaveDialog } from './lib/host.mjs'
import { call } from './lib/call.mjs'
import { makeBook, signIn, startEditorService } from './editor.helpers.mjs'


let svc, h, session, book, script

before(async () => {
  svc = await startEditorService()
  session = await signIn(svc)
  book = await makeBook(svc, session.token, [{ name: '第一章', content: '雨夜。' }])
  await call(svc, session.token, 'POST', `/api/mobile/worldbuild/books/${book.bookId}/settings`, {
    type: 'character',
    name: '林夏',
    aliases: ['小夏'],
  })
  script = await call(svc, session.token, 'POST', `/api/mobile/script/books/${book.bookId}/scripts`, {
    title: '第一集',
    script_type: 'game',
  })
  h = await startSignedInHost(svc, session, { hash: `#/script/${book.bookId}/${script.id}`, ready: `return !!document.querySelector('[data-test="beat-text"]')` })
})

after(async () => {
  await h?.stop()
  await svc?.stop()
})

test('beats typed in the host are saved automatically with the picked speaker', { timeout: 120000 }, async () => {
  const logBefore = h.log().length
  await h.execute(`document.querySelector('[data-test="beat-text"]').focus()`)
  await h.xdotool('type', '--delay', '40', 'Rain at night.')
  await h.key('Return')
  await h.waitFor(`return document.querySelectorAll('[data-test="beat"]').length`, (n) => n === 2)
  // The new beat has the focus: type straight on, then make it a line and pick its speaker.
  await h.xdotool('type', '--delay', '40', 'Still open?')
  await h.execute(`document.querySelectorAll('[data-test="beat-type"]')[1].click()`)
  await h.waitFor(`return !!document.querySelector('.type-menu li[data-type="line"]')`, (v) => v)
  await h.execute(
    `document.querySelector('.type-menu li[data-type="line"]').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))`,
  )
  await h.waitFor(`return !!document.querySelector('[data-test="speaker-input"]')`, (v) => v)
  await h.execute(`document.querySelector('[data-test="speaker-input"]').focus()`)
  await h.xdotool('type', '--delay', '40', '@')
  await h.waitFor(`return document.querySelectorAll('[data-test="speaker-list"] li').length`, (n) => n === 1)
  await h.key('Return')
  await h.waitFor(`return document.querySelector('[data-test="speaker-input"]').value`, (v) => v === '林夏')
  await h.waitFor(`return document.querySelector('[data-test="save-state"]').textContent.trim()`, (t) => t === '已保存', 15000)

  const stored = (await call(svc, session.token, 'GET', `/api/mobile/script/scripts/${script.id}`)).script
  const beats = stored.acts[0].scenes[0].beats
  assert.deepEqual(
    beats.map((b) => [b.beat_type, b.text, b.speaker_name]),
    [
      ['narration', 'Rain at night.', '旁白'],
      ['line', 'Still open?', '林夏'],
    ],
  )
  assert.equal(typeof beats[1].speaker_setting_id, 'number')
  const errors = h
    .log()
    .slice(logBefore)
    .split('\n')
    .filter((l) => /CONSOLE (JS )?ERROR/.test(l))
  assert.deepEqual(errors, [])
})

test('an export is written where the native save dialog says', { timeout: 90000 }, async () => {
  await h.execute(`document.querySelector('[data-test="script-export"]').click()`)
  await h.waitFor(`return !!document.querySelector('[data-test="export-menu"] [data-format="markdown"]')`, (v) => v)
  await h.execute(`document.querySelector('[data-test="export-menu"] [data-format="markdown"]').click()`)
  const saved = await acceptSaveDialog(h)
  // The name comes from the service's Content-Disposition, read across origins from the host's page.
  const path = /已保存到 (\/\S+?第一集\.md)/.exec(saved)?.[1]
  assert.ok(path, saved)
  const text = readFileSync(path, 'utf8')
  assert.ok(text.startsWith('# 第一集\n'), text.slice(0, 60))
  assert.ok(text.includes('**林夏**：Still open?'), text)
})
