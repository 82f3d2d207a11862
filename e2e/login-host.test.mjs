// Sign-in in the real host: the writer signs in with a password through the sign-in page of the main window, and
// the mini-window — whose document was sent to the sign-in page while nobody was signed in — shows the room on the
// next spawn_overlay, since both documents share local storage.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { startHost } from './lib/host.mjs'
import { startService, repoRoot } from './lib/service.mjs'
import { call } from './lib/call.mjs'

const MAIN_TITLE = '墨巢 — 让作家有自己的家'
const OVERLAY_TITLE = '码字小窗'
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf'

let svc, h, demo, mainHandle, overlayHandle

/** The demo writer's account: the service prints it on first start; the seed file holds the same values. */
async function demoWriter() {
  const seed = JSON.parse(readFileSync(join(repoRoot, 'service', 'seed.json'), 'utf8')).demo_writer
  const m = await svc.waitForLog(/demo writer account: (.+?) \(phone (\d+)\), password: (\S+)/, 3000).catch(() => null)
  return m ? { name: m[1], phone: m[2], password: m[3] } : { name: seed.name, phone: seed.phone, password: seed.password }
}

// Real WebDriver element commands: the clicks and the typing go through the page's event handling.
async function find(using, value, timeoutMs = 10000) {
  const until = Date.now() + timeoutMs
  for (;;) {
    try {
      const el = await h.driver.request('POST', h.driver.session('/element'), { using, value })
      return el[ELEMENT]
    } catch (e) {
      if (e.webdriverError !== 'no such element' || Date.now() > until) throw new Error(`${using} ${value}: ${e.message}`)
      await new Promise((r) => setTimeout(r, 100))
    }
  }
}
const click = (id) => h.driver.request('POST', h.driver.session(`/element/${id}/click`), {})
const type = (id, text) => h.driver.request('POST', h.driver.session(`/element/${id}/value`), { text })

before(async () => {
  svc = await startService()
  demo = await demoWriter()
  h = await startHost()
  mainHandle = await h.switchToTitle(MAIN_TITLE)
  overlayHandle = await h.switchToTitle(OVERLAY_TITLE)
})

after(async () => {
  // Each stop runs even when the other fails.
  await Promise.allSettled([h?.stop(), svc?.stop()])
})

test('the mini-window document starts on the sign-in page while nobody is signed in', { timeout: 60000 }, async () => {
  await h.switchToWindow(overlayHandle)
  await h.waitFor(`return location.hash`, (v) => v === '#/login', 20000)
  await h.waitFor(`return !!document.querySelector('.login-card')`, (v) => v === true, 20000)
  // Every hash the mini-window goes through from here on, including the one the host sets.
  await h.execute(`window.__hashes = [];
    addEventListener('hashchange', (e) => window.__hashes.push(new URL(e.newURL).hash)); return null`)
})

test('password sign-in through the sign-in page in main lands on the workspace and stores the token', { timeout: 90000 }, async () => {
  await h.switchToWindow(mainHandle)
  await h.waitFor(`return location.hash`, (v) => v === '#/login', 20000)
  assert.equal(await h.execute(`return localStorage.getItem('inkden_token')`), null)
  // The interface talks to this test's service; the override is read on every request.
  await h.execute(`localStorage.setItem('inkden_api_base', arguments[0]); location.reload(); return null`, svc.baseUrl)
  await h.waitFor(
    `return document.readyState === 'complete' && location.hash === '#/login' && !!document.querySelector('.login-card')`,
    (v) => v === true,
    20000,
  )

  await click(await find('xpath', `//*[contains(@class,'login-tab')][normalize-space(.)='密码登录']`))
  await h.waitFor(
    `const el = document.querySelector('.input-account input'); return !!el && el.offsetParent !== null`,
    (v) => v === true,
  )
  await type(await find('css selector', '.input-account input'), demo.phone)
  await type(await find('css selector', '.input-password input'), demo.password)
  // Without the agreement nothing is sent.
  await click(await find('css selector', '.submit-password'))
  await h.waitFor(`return document.body.innerText.includes('请先勾选并同意《用户协议》和《隐私政策》')`, (v) => v === true)
  assert.equal(await h.execute(`return location.hash`), '#/login')
  assert.equal(await h.execute(`return localStorage.getItem('inkden_token')`), null)

  await click(await find('css selector', '.agreement-text'))
  await click(await find('css selector', '.submit-password'))
  await h.waitFor(`return location.hash`, (v) => v === '#/workspace', 20000)
  await h.waitFor(
    `return document.querySelector('.sidebar-user .user-name')?.textContent.trim()`,
    (v) => v === demo.name,
    20000,
  )
  const stored = await h.execute(`return [localStorage.getItem('inkden_token'), localStorage.getItem('inkden_user')]`)
  assert.ok(stored[0], 'a token is stored')
  assert.equal(JSON.parse(stored[1]).name, demo.name)
  // The stored token is one the test service issued to the demo writer.
  assert.equal((await call(svc, stored[0], 'GET', '/api/v1/user')).name, demo.name)
})

test('after the sign-in, the next spawn_overlay takes the mini-window to #/overlay/{id}', { timeout: 90000 }, async () => {
  await h.switchToWindow(mainHandle)
  const token = await h.execute(`return localStorage.getItem('inkden_token')`)
  assert.ok(token, 'signed in by the previous test')
  const { room } = await call(svc, token, 'POST', '/api/mobile/rooms', {
    name: '登录小窗测试',
    mode: 'solo',
    target_minutes: 30,
    target_words: 0,
  })
  assert.ok(room?.id > 0)

  assert.deepEqual(await h.invoke('spawn_overlay', { roomId: room.id }), { ok: true, value: null })
  await h.waitForVisible(OVERLAY_TITLE, true, 20000)
  await h.waitForLog(new RegExp(`\\[overlay\\] spawned for room ${room.id}\\b`))

  await h.switchToWindow(overlayHandle)
  await h.waitFor('return window.__hashes', (v) => Array.isArray(v) && v.includes(`#/overlay/${room.id}`), 20000)
  const shown = await h.waitFor(
    `return { hash: location.hash, login: !!document.querySelector('.login-card'),
              overlay: !!document.querySelector('.overlay-window'),
              code: document.querySelector('.overlay-code')?.textContent }`,
    (v) => v.hash === `#/overlay/${room.id}` && v.code === room.room_code,
    20000,
  )
  assert.equal(shown.login, false, 'the mini-window does not show the sign-in page')
  assert.equal(shown.overlay, true)
  // Stays there: the route guard does not send it back to the sign-in page afterwards.
  await new Promise((r) => setTimeout(r, 500))
  assert.equal(await h.execute('return location.hash'), `#/overlay/${room.id}`)
  assert.equal(await h.execute(`return !!document.querySelector('.login-card')`), false)
  assert.ok(!(await h.execute('return window.__hashes')).includes('#/login'), 'never back on the sign-in page')

  await h.switchToWindow(mainHandle)
  assert.deepEqual(await h.invoke('close_overlay'), { ok: true, value: null })
  await h.waitForVisible(OVERLAY_TITLE, false)
})
