// Notebooks and the trash in the real host (WebKitGTK under Xvfb, the interface from the private scheme): a note
// typed in a custom notebook is saved by the autosave, and a deleted note is restored from the trash page.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { startSignedInHost } from './lib/host.mjs'
import { call } from './lib/call.mjs'
import { signIn, startEditorService } from './editor.helpers.mjs'


let svc, h, session

function clickText(selector, text) {
  return h.execute(
    `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1]))
     if (el) el.click()
     return !!el`,
    selector,
    text,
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

test('a note typed in the host is autosaved, and a deleted one comes back from the trash page', { timeout: 180000 }, async () => {
  const { notebook } = await call(svc, session.token, 'POST', '/api/mobile/custom-notebooks', { name: '宿主笔记本' })
  const { note } = await call(svc, session.token, 'POST', `/api/mobile/custom-notebooks/${notebook.id}/notes`, { title: '', content_html: '' })
  await h.execute(`location.hash = arguments[0]`, `#/custom-notebook/${notebook.id}`)
  await h.waitFor(`return !!document.querySelector('.note-title input')`, (v) => v, 20000)
  await h.execute(
    `const el = document.querySelector('.note-title input'); el.focus(); el.value = arguments[0]
     el.dispatchEvent(new Event('input', { bubbles: true }))`,
    '宿主里的标题',
  )
  await h.waitFor(`return document.querySelector('.status')?.textContent ?? ''`, (v) => v.startsWith('已保存 · '), 20000)
  const saved = await call(svc, session.token, 'GET', `/api/mobile/custom-notebooks/notes/${note.id}`)
  assert.equal(saved.note.title, '宿主里的标题')

  await call(svc, session.token, 'DELETE', `/api/mobile/custom-notebooks/notes/${note.id}`)
  await h.execute(`location.hash = '#/trash'`)
  await h.waitFor(`return document.querySelectorAll('.n-tabs-tab').length`, (n) => n === 5, 20000)
  assert.ok(await clickText('.n-tabs-tab', '笔记 1'))
  await h.waitFor(`return !!document.querySelector('.trash-item .restore')`, (v) => v, 20000)
  await h.execute(`document.querySelector('.trash-item .restore').click()`)
  await h.waitFor(`return document.body.textContent.includes('没有已删除的笔记')`, (v) => v, 20000)
  const back = await call(svc, session.token, 'GET', `/api/mobile/custom-notebooks/notes/${note.id}`)
  assert.equal(back.note.id, note.id)
})
