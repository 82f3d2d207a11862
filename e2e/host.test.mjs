// The real host under Xvfb, driven through WebKitWebDriver attached to `inkden-test --automation`.
// Only the document loading and its `.content`/body element are assumed of the interface.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, readFileSync, existsSync, statSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { spawnSync } from 'node:child_process'
import { createServer } from 'node:http'
import { startHost, freePort, hostBinary } from './lib/host.mjs'

const MAIN_TITLE = '墨巢 — 让作家有自己的家'
const OVERLAY_TITLE = '码字小窗'
const zoomState = `const el = document.querySelector('.content') || document.body;
  return { zoom: window.__inkden_zoom === undefined ? null : window.__inkden_zoom, style: el.style.zoom }`

let h
let mainHandle

before(async () => {
  h = await startHost()
  mainHandle = await h.switchToTitle(MAIN_TITLE)
})

after(async () => {
  await h?.stop()
})

async function focusMain() {
  const [id] = (await h.xdotool('search', '--onlyvisible', '--pid', String(h.pid), '--name', MAIN_TITLE))
    .split('\n')
    .filter(Boolean)
  await h.xdotool('windowfocus', '--sync', id)
}

test('main shows the packaged interface at 1280×800 from the private scheme', async () => {
  const page = await h.waitFor(
    `return { href: location.href, origin: location.origin, ready: document.readyState, w: innerWidth, h: innerHeight,
              secure: isSecureContext, bridge: typeof window.inkdenHost, body: !!(document.querySelector('.content') || document.body) }`,
    (v) => v.ready === 'complete',
  )
  assert.match(page.href, /^inkden:\/\/localhost\/index\.html/)
  assert.equal(page.w, 1280)
  assert.equal(page.h, 800)
  assert.equal(page.secure, true)
  assert.equal(page.bridge, 'object')
  assert.ok(page.body)
  await h.waitForVisible(MAIN_TITLE, true)
  assert.ok(!(await h.visibleWindows()).some((w) => w.name === OVERLAY_TITLE), 'the mini-window starts hidden')
  // Local storage holds the session token: the web data folder is the user's alone.
  assert.equal(statSync(join(h.dataDir, 'webview')).mode & 0o777, 0o700)
})

test('the scheme serves scripts as JavaScript and a missing asset as the entry document', async () => {
  const types = await h.execute(`
    const module = document.querySelector('script[type=module]');
    const get = async (u) => { const r = await fetch(u); return [r.status, r.headers.get('content-type'), (await r.text()).slice(0, 15)] };
    return { module: module && await get(module.src), missing: await get('/assets/Missing-00000000.js'), root: await get('/') }`)
  assert.ok(types.module, 'the entry document loads a module script')
  assert.equal(types.module[0], 200)
  assert.match(types.module[1], /^text\/javascript/)
  assert.equal(types.missing[0], 200)
  assert.match(types.missing[1], /^text\/html/)
  assert.match(types.missing[2], /^<!doctype html>/i)
  assert.match(types.root[1], /^text\/html/)
})

test('pages of the scheme reach the local service with fetch (origin inkden://localhost)', async () => {
  // A stand-in for inkden-local's CORS answer: it names the page's origin.
  const origins = []
  const server = createServer((req, res) => {
    origins.push(req.headers.origin)
    res.setHeader('Access-Control-Allow-Origin', req.headers.origin ?? '')
    res.setHeader('Access-Control-Allow-Headers', 'authorization, content-type')
    res.setHeader('Access-Control-Allow-Methods', 'GET, POST, PUT, DELETE')
    if (req.method === 'OPTIONS') return res.end()
    res.setHeader('content-type', 'application/json')
    res.end(JSON.stringify({ data: { ok: true }, message: '' }))
  })
  const port = await freePort()
  await new Promise((r) => server.listen(port, '127.0.0.1', r))
  try {
    const body = await h.execute(
      `return fetch(arguments[0], { method: 'POST', headers: { authorization: 'Bearer t', 'content-type': 'application/json' }, body: '{}' })
         .then((r) => r.json())`,
      `http://127.0.0.1:${port}/api/health`,
    )
    assert.deepEqual(body, { data: { ok: true }, message: '' })
    assert.ok(origins.includes('inkden://localhost'), `origins seen: ${origins}`)
  } finally {
    server.close()
  }
})

test('F9 hides and shows main', async () => {
  await h.key('F9')
  await h.waitForVisible(MAIN_TITLE, false)
  assert.deepEqual(await h.invoke('window.is_visible'), { ok: true, value: false })
  await h.key('F9')
  await h.waitForVisible(MAIN_TITLE, true)
  assert.deepEqual(await h.invoke('window.is_visible'), { ok: true, value: true })
})

test('Ctrl+= eleven times leaves the zoom at 2.0; Ctrl+0 resets it', async () => {
  await focusMain()
  assert.deepEqual(await h.execute(zoomState), { zoom: null, style: '' })
  await h.key(...Array(11).fill('ctrl+equal'))
  const zoomed = await h.waitFor(zoomState, (v) => v.zoom === 2, 10000)
  assert.equal(zoomed.style, '2')
  await h.key('ctrl+minus')
  await h.waitFor(zoomState, (v) => Math.abs(v.zoom - 1.9) < 1e-9)
  await h.key('ctrl+0')
  assert.deepEqual(await h.waitFor(zoomState, (v) => v.zoom === 1), { zoom: 1, style: '1' })
})

test('spawn_overlay with 12 shows the mini-window on #/overlay/12; close_overlay hides it, twice', async () => {
  const overlayHandle = await h.switchToTitle(OVERLAY_TITLE)
  // Record the hash the host sets: the interface's router may redirect afterwards (e.g. to sign-in).
  await h.execute(`window.__hashes = [];
    addEventListener('hashchange', (e) => window.__hashes.push(new URL(e.newURL).hash))`)
  await h.switchToWindow(mainHandle)
  assert.deepEqual(await h.invoke('spawn_overlay', { roomId: 12 }), { ok: true, value: null })
  await h.waitForVisible(OVERLAY_TITLE, true)
  await h.switchToWindow(overlayHandle)
  await h.waitFor('return window.__hashes', (v) => v.includes('#/overlay/12'))
  await h.waitForLog(/\[overlay\] spawned for room 12/)
  assert.deepEqual(await h.execute('return [innerWidth, innerHeight]'), [300, 380])
  assert.deepEqual(await h.invoke('window.outer_position'), { ok: true, value: { x: 80, y: 80 } })
  assert.deepEqual(await h.invoke('window.is_decorated'), { ok: true, value: false })
  assert.deepEqual(await h.invoke('window.is_always_on_top'), { ok: true, value: true })
  // One web context: the two documents share local storage (the session token travels this way).
  await h.execute(`localStorage.setItem('inkden_e2e_shared', 'from overlay'); return null`)
  await h.switchToWindow(mainHandle)
  assert.equal(await h.execute(`return localStorage.getItem('inkden_e2e_shared')`), 'from overlay')
  await h.switchToWindow(overlayHandle)

  // The mini-window has the focus now; the View menu still acts on main.
  await h.key('ctrl+equal')
  await h.switchToWindow(mainHandle)
  await h.waitFor(zoomState, (v) => Math.abs(v.zoom - 1.1) < 1e-9)
  await h.switchToWindow(overlayHandle)
  assert.deepEqual(await h.execute(zoomState), { zoom: null, style: '' })

  await h.switchToWindow(mainHandle)
  assert.deepEqual(await h.invoke('close_overlay'), { ok: true, value: null })
  assert.deepEqual(await h.invoke('close_overlay'), { ok: true, value: null })
  await h.waitForVisible(OVERLAY_TITLE, false)
})

test('toggle_main_window twice restores visibility', async () => {
  assert.deepEqual(await h.invoke('toggle_main_window'), { ok: true, value: null })
  await h.waitForVisible(MAIN_TITLE, false)
  assert.deepEqual(await h.invoke('toggle_main_window'), { ok: true, value: null })
  await h.waitForVisible(MAIN_TITLE, true)
})

test('without an update public key (the local profile) the check offers nothing and says why', async () => {
  assert.deepEqual(await h.invoke('updater.check'), { ok: true, value: { disabled: 'no_public_key' } })
})

test('an operation outside the permission set rejects with "not allowed"', async () => {
  for (const [command, args] of [
    ['fs.read_text_file', { path: '/etc/hostname' }],
    ['window.set_title', { title: 'x' }],
    ['shell.execute', {}],
  ]) {
    const r = await h.invoke(command, args)
    assert.equal(r.ok, false, command)
    assert.match(r.error, /not allowed/)
    assert.equal(r.name, 'HostError')
  }
  const link = await h.invoke('opener.open_url', { url: 'file:///etc/passwd' })
  assert.equal(link.ok, false)
  assert.match(link.error, /not allowed/)
  assert.deepEqual(await h.invoke('app.version'), { ok: true, value: '0.50.1' })
})

test('the page cannot navigate away from the app scheme', async () => {
  const before = await h.execute('return location.href')
  await h.execute(`location.href = 'file:///etc/hostname'; return null`)
  await new Promise((r) => setTimeout(r, 500))
  assert.equal(await h.execute('return location.href'), before)
  assert.equal(await h.execute('return typeof window.inkdenHost'), 'object')
})

test('a text file write under Downloads succeeds; one in the home folder is refused', async () => {
  mkdirSync(join(h.home, 'Downloads'), { recursive: true })
  const inside = join(h.home, 'Downloads', '导出-e2e.txt')
  assert.deepEqual(await h.invoke('fs.write_text_file', { path: inside, contents: '第一章 墨巢\n' }), { ok: true, value: null })
  assert.equal(readFileSync(inside, 'utf8'), '第一章 墨巢\n')

  const inHome = join(h.home, 'note.txt')
  const refused = await h.invoke('fs.write_text_file', { path: inHome, contents: 'x' })
  assert.equal(refused.ok, false)
  assert.match(refused.error, /not allowed/)
  assert.equal(existsSync(inHome), false)
  const escape = await h.invoke('fs.write_text_file', { path: join(h.home, 'Downloads', '..', 'note.txt'), contents: 'x' })
  assert.equal(escape.ok, false)
  assert.equal(existsSync(inHome), false)
})

// Minimal writing mode as the interface drives it: remember the inner size, shrink, drop the frame; then frame back
// on and restore the remembered size. The window must come back to exactly the size it had (set_size and
// inner_size measure the same thing, the web view), however many round trips the writer makes.
test('three round trips through minimal mode leave main at the size it had', async () => {
  const sizes = async () => ({
    outer: (await h.invoke('window.outer_size')).value,
    inner: (await h.invoke('window.inner_size')).value,
    page: await h.execute('return [innerWidth, innerHeight]'),
  })
  const innerIs = (size) =>
    h.waitFor(
      `return window.inkdenHost.invoke('window.inner_size', {})`,
      (v) => v && v.width === size.width && v.height === size.height,
      10000,
    )
  const ok = async (command, args) => assert.deepEqual(await h.invoke(command, args), { ok: true, value: null }, command)

  const before = await sizes()
  assert.deepEqual(before.inner, { width: 1280, height: 800 })
  assert.deepEqual(before.page, [1280, 800])
  for (let round = 0; round < 3; round++) {
    const remembered = (await h.invoke('window.inner_size')).value
    await ok('window.set_size', { width: 320, height: 240 })
    await ok('window.set_always_on_top', { value: true })
    await ok('window.set_decorations', { value: false })
    await ok('window.set_resizable', { value: true })
    await innerIs({ width: 320, height: 240 })

    await ok('window.set_always_on_top', { value: false })
    await ok('window.set_decorations', { value: true })
    await ok('window.set_size', remembered)
    await innerIs(remembered)
  }
  await h.waitFor('return [innerWidth, innerHeight]', (v) => v[0] === 1280 && v[1] === 800)
  assert.deepEqual(await sizes(), before)
})

test('closing main (Close Window, Ctrl+W) hides it; F9 brings it back', async () => {
  await focusMain()
  await h.key('ctrl+w')
  await h.waitForVisible(MAIN_TITLE, false)
  assert.ok(h.hostProcess.exitCode === null, 'the host keeps running')
  await h.key('F9')
  await h.waitForVisible(MAIN_TITLE, true)
})

test('after the mini-window is closed through the platform, spawn_overlay fails with "overlay window missing"', async () => {
  await h.switchToTitle(OVERLAY_TITLE)
  // Closed a moment later, so that this script's answer leaves before its window goes.
  await h.execute('setTimeout(() => window.inkdenHost.invoke("window.close", {}), 200); return null')
  await h.switchToWindow(mainHandle)
  await h.waitFor('return window.inkdenHost.invoke("spawn_overlay", { roomId: 7 }).catch((e) => e.message)', (v) => v === 'overlay window missing')
  assert.deepEqual(await h.invoke('close_overlay'), { ok: true, value: null })
})

test('launching inkden again brings main to front and exits', async () => {
  await h.key('F9')
  await h.waitForVisible(MAIN_TITLE, false)
  const second = await h.launchAgain()
  assert.equal(second.code, 0, second.output)
  assert.match(second.output, /already running/)
  await h.waitForVisible(MAIN_TITLE, true)
})

test('start-up fails with a clear message when F9 cannot be grabbed', async () => {
  // Another instance (its own data folder) on the same display finds F9 taken by the first one.
  const other = await h.launchAgain({ dataDir: join(h.root, 'other-data') })
  assert.equal(other.code, 101, other.output)
  assert.match(other.output, /cannot register the global shortcut F9/)
})

test('the writer\'s executable refuses the test hooks', () => {
  const plain = join(dirname(hostBinary), 'inkden')
  for (const args of [['--automation'], ['--data-dir', join(h.root, 'plain')], ['--report-first-paint']]) {
    const run = spawnSync(plain, args, { encoding: 'utf8', env: { ...process.env, DISPLAY: '' }, timeout: 10000 })
    assert.equal(run.status, 2, `${args.join(' ')}: ${run.stderr}`)
    assert.match(run.stderr, /this build accepts no options/)
  }
})
