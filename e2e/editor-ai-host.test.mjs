// The real host (WebKitGTK under Xvfb): a streamed continuation arrives piece by piece in the chapter and is saved.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { startHost } from './lib/host.mjs'
import { startService } from './lib/service.mjs'
import { makeBook, readChapter, signIn } from './editor.helpers.mjs'

const MAIN_TITLE = '墨巢 — 让作家有自己的家'
const SURFACE = '.editor-surface [contenteditable="true"]'
const OPENING = '沈砚推开门，雨还在下。他看见院子里站着一个人，撑着一把旧伞，一动不动。'

let svc, h, book, session

before(async () => {
  svc = await startService({ args: ['--ai-pace-ms', '40'] })
  session = await signIn(svc)
  book = await makeBook(svc, session.token, [{ name: '第一章', content: OPENING }])
  h = await startHost()
  await h.switchToTitle(MAIN_TITLE)
  await h.waitFor(`return location.hash`, (v) => v === '#/login', 20000)
  await h.execute(
    `localStorage.setItem('inkden_api_base', arguments[0]); localStorage.setItem('inkden_token', arguments[1]);
     localStorage.setItem('inkden_user', arguments[2]); location.hash = arguments[3]`,
    svc.baseUrl,
    session.token,
    JSON.stringify(session.user),
    `#/editor/${book.bookId}/${book.chapterIds[0]}`,
  )
  await h.waitFor(`return !!document.querySelector('${SURFACE} p')`, (v) => v, 20000)
})

after(async () => {
  await h?.stop()
  await svc?.stop()
})

test('a continuation streams into the chapter and is saved', { timeout: 120000 }, async () => {
  await h.execute(`document.querySelector('[data-testid="ai-continue"]').click()`)
  // Seen while it runs: the bar with a growing count.
  const counts = []
  await h.waitFor(
    `const bar = document.querySelector('[data-testid="ai-continue-bar"]'); return bar ? bar.textContent : ''`,
    (text) => {
      const m = /已生成 (\d+) 字/.exec(text)
      if (m) counts.push(Number(m[1]))
      return counts.some((n) => n > 0 && n < 200)
    },
    20000,
  )
  await h.waitFor(`return document.body.innerText.includes('续写完成（200 字）')`, (v) => v, 30000)
  await h.waitFor(`return document.querySelector('[data-testid="save-status"]').textContent`, (t) => t.includes('已保存'), 20000)
  const saved = await readChapter(svc, session.token, book.chapterIds[0])
  assert.ok(saved.content.startsWith('沈砚推开门'))
  assert.ok(saved.words_count >= OPENING.length + 200 - 2, `saved ${saved.words_count} characters`)
})
