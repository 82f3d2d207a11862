// The sprint mini-window in the real host: when the room shown in the main window starts, the host shows the
// mini-window on #/overlay/{id} with the race; when the room ends, the main window hides it again — also when the
// writer has gone on to the editor, where the sprint's reports must then stop.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { call as callService } from './lib/call.mjs'
import { startHost } from './lib/host.mjs'
import { startService } from './lib/service.mjs'
import { makeBook } from './editor.helpers.mjs'

const MAIN_TITLE = '墨巢 — 让作家有自己的家'
const OVERLAY_TITLE = '码字小窗'
const DEMO = { username: '13800138000', password: 'inkden-demo-2024' }

let svc, h, token, user

// Raw service calls as the signed-in writer (`token`, once signed in).
const call = (method, path, body) => callService(svc, token, method, path, body)

before(async () => {
  const dir = process.env.INKDEN_E2E_FRONTEND
  svc = await startService(dir ? { frontend: false, args: ['--frontend', dir] } : {})
  token = (await call('POST', '/api/v1/authorizations', DEMO)).access_token
  user = await call('GET', '/api/v1/user')
  h = await startHost()
})

after(async () => {
  await h?.stop()
  await svc?.stop()
})

let signedIn = false

/**
 * Opens `#/room/{id}` in the main window; the first time, hands it the session first. Both windows share local
 * storage, so the mini-window is signed in with it. Returns the main window's handle.
 */
async function openRoomInMainWindow(roomId) {
  const mainHandle = await h.switchToTitle(MAIN_TITLE)
  if (!signedIn) {
    // The interface has booted (signed out, so on the sign-in page) before the session is handed to it.
    await h.waitFor(`return location.hash`, (v) => v === '#/login', 20000)
    await h.execute(
      `localStorage.setItem('inkden_api_base', arguments[0]);
       localStorage.setItem('inkden_token', arguments[1]);
       localStorage.setItem('inkden_user', arguments[2]);`,
      svc.baseUrl,
      token,
      JSON.stringify(user),
    )
    signedIn = true
  }
  await h.execute(`performance.setResourceTimingBufferSize(100000); location.hash = '#/room/' + arguments[0]`, roomId)
  return mainHandle
}

test('the mini-window follows the room: shown on #/overlay/{id} at the start, hidden at the end', { timeout: 120000 }, async () => {
  const { room } = await call('POST', '/api/mobile/rooms', { name: '小窗测试', mode: 'solo', target_minutes: 30, target_words: 0 })

  const mainHandle = await openRoomInMainWindow(room.id)
  await h.waitFor(`return document.querySelector('.detail-name')?.textContent`, (v) => v === '小窗测试', 20000)
  assert.ok(!(await h.visibleWindows()).some((w) => w.name === OVERLAY_TITLE), 'hidden before the start')

  await call('POST', `/api/mobile/rooms/${room.id}/start`)
  await h.waitForVisible(OVERLAY_TITLE, true, 30000)
  await h.switchToTitle(OVERLAY_TITLE)
  await h.waitFor('return location.hash', (v) => v === `#/overlay/${room.id}`, 10000)
  const shown = await h.waitFor(
    `return { code: document.querySelector('.overlay-code')?.textContent, rows: document.querySelectorAll('.board-row').length }`,
    (v) => v.code === room.room_code && v.rows === 1,
    15000,
  )
  assert.equal(shown.rows, 1)

  await h.switchToWindow(mainHandle)
  await call('POST', `/api/mobile/rooms/${room.id}/end`)
  await h.waitForVisible(OVERLAY_TITLE, false, 20000)
  await h.waitFor(`return !!document.querySelector('[data-testid="room-result"]')`, (v) => v === true, 10000)
})

test('a sprint followed from the editor: the host ends the room, the reports stop and the mini-window hides', { timeout: 150000 }, async () => {
  const { bookId, chapterIds } = await makeBook(svc, token, [{ name: '第一章', content: '开头已经写好。' }])
  const chapterId = chapterIds[0]
  const { room } = await call('POST', '/api/mobile/rooms', { name: '编辑器里的冲刺', mode: 'solo', target_minutes: 30, target_words: 0 })

  const mainHandle = await openRoomInMainWindow(room.id)
  await h.waitFor(`return document.querySelector('.detail-name')?.textContent`, (v) => v === '编辑器里的冲刺', 20000)

  await call('POST', `/api/mobile/rooms/${room.id}/start`)
  await h.waitForVisible(OVERLAY_TITLE, true, 30000)
  await h.switchToWindow(mainHandle)
  await h.waitFor(`return !!document.querySelector('[data-testid="remaining"]')`, (v) => v === true, 20000)

  // On to the editor in the same document; the room page is gone, the sprint goes on.
  await h.execute(`location.hash = '#/editor/' + arguments[0] + '/' + arguments[1]`, bookId, chapterId)
  await h.waitFor(
    `return document.querySelector('.editor-surface [contenteditable="true"]')?.textContent ?? ''`,
    (v) => v.includes('开头已经写好'),
    20000,
  )
  await h.execute(`
    const surface = document.querySelector('.editor-surface [contenteditable="true"]')
    surface.focus()
    const range = document.createRange()
    range.selectNodeContents(surface)
    range.collapse(false)
    const selection = getSelection()
    selection.removeAllRanges()
    selection.addRange(range)
    document.execCommand('insertText', false, '小窗陪我写了六个字')`)
  const reports = `return performance.getEntriesByType('resource').filter((e) => e.name.includes('/rooms/${room.id}/words')).length`
  await h.waitFor(reports, (n) => n >= 1, 20000)
  // The service counts what was typed in the editor (nine characters).
  const deadline = Date.now() + 20000
  for (;;) {
    const { members } = await call('GET', `/api/mobile/rooms/${room.id}`)
    if (members.find((m) => m.user_id === user.id)?.words_delta === 9) break
    if (Date.now() > deadline) throw new Error(`the count did not reach the service: ${JSON.stringify(members)}`)
    await new Promise((r) => setTimeout(r, 500))
  }

  await call('POST', `/api/mobile/rooms/${room.id}/end`)
  await h.waitForVisible(OVERLAY_TITLE, false, 20000)
  await h.switchToWindow(mainHandle)
  // A report already on its way may still land; after that, nothing for two full report periods.
  await new Promise((r) => setTimeout(r, 1500))
  const afterEnd = await h.execute(reports)
  await new Promise((r) => setTimeout(r, 11000))
  assert.equal(await h.execute(reports), afterEnd, 'no reports after the room ended')
  assert.match(await h.execute('return location.hash'), /^#\/editor\//)
})
