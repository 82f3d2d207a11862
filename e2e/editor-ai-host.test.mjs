// The real host (WebKitGTK under Xvfb): a streamed continuation arrives piece by piece in the chapter and is saved.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { startSignedInHost } from './lib/host.mjs'
import { startService } from './lib/service.mjs'
import { makeBook, readChapter, signIn } from './editor.helpers.mjs'

const SURFACE = '.editor-surface [contenteditable="true"]'
const OPENING = '沈砚推开门，雨还在下。他看见院子里站着一个人，撑着一把旧伞，一动不动。'

let svc, h, book, session

before(async () => {
  svc = await startService({ args: ['--ai-pace-ms', '40'] })
  session = await signIn(svc)
  book = await makeBook(svc, session.token, [{ name: '第一章', content: OPENING }])
  h = await startSignedInHost(svc, session, { hash: `#/editor/${book.bookId}/${book.chapterIds[0]}`, ready: `return !!document.querySelector('${SURFACE} p')` })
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
