// The sprint mini-window in the real host: when the room shown in the main window starts, the host shows the
// mini-window on #/overlay/{id} with the race; when the room ends, the main window hides it again.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { call as callService } from './lib/call.mjs'
import { startHost } from './lib/host.mjs'
import { startService } from './lib/service.mjs'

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

test('the mini-window follows the room: shown on #/overlay/{id} at the start, hidden at the end', { timeout: 120000 }, async () => {
  const { room } = await call('POST', '/api/mobile/rooms', { name: '小窗测试', mode: 'solo', target_minutes: 30, target_words: 0 })

  // Both windows share local storage: the main window signs in against the test service and opens the room.
  const mainHandle = await h.switchToTitle(MAIN_TITLE)
  // The interface has booted (signed out, so on the sign-in page) before the session is handed to it.
  await h.waitFor(`return location.hash`, (v) => v === '#/login', 20000)
  await h.execute(
    `localStorage.setItem('inkden_api_base', arguments[0]);
     localStorage.setItem('inkden_token', arguments[1]);
     localStorage.setItem('inkden_user', arguments[2]);
     location.hash = '#/room/' + arguments[3];`,
    svc.baseUrl,
    token,
    JSON.stringify(user),
    room.id,
  )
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
