// The tray icon `main-tray` on a status-notifier host: a private session bus and a stand-in watcher
// (build/app/inkden-fake-sni-watcher) let the host register its item; the test reads it over D-Bus and clicks its
// menu through com.canonical.dbusmenu, as a desktop's tray would.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { spawn, execFile } from 'node:child_process'
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { promisify } from 'node:util'
import { startHost, repoRoot } from './lib/host.mjs'

const execFileP = promisify(execFile)
const MAIN_TITLE = '墨巢 — 让作家有自己的家'
const watcherBinary = join(process.env.INKDEN_HOST_BINARY ? join(process.env.INKDEN_HOST_BINARY, '..') : join(repoRoot, 'build', 'app'), 'inkden-fake-sni-watcher')

let dir, bus, watcher, address, h
let watcherOut = ''

function startLogged(cmd, args, env, onLine) {
  const child = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true })
  let buffer = ''
  child.stdout.on('data', (d) => {
    buffer += d
    let nl
    while ((nl = buffer.indexOf('\n')) >= 0) {
      onLine(buffer.slice(0, nl))
      buffer = buffer.slice(nl + 1)
    }
  })
  child.stderr.on('data', () => {})
  return child
}

function waitLine(read, re, ms = 15000) {
  return new Promise((resolve, reject) => {
    const until = Date.now() + ms
    const poll = () => {
      const m = read().match(re)
      if (m) return resolve(m)
      if (Date.now() > until) return reject(new Error(`no ${re} in:\n${read()}`))
      setTimeout(poll, 50)
    }
    poll()
  })
}

const kill = (child) => {
  if (child && child.exitCode === null && child.signalCode === null) {
    try {
      process.kill(-child.pid, 'SIGKILL')
    } catch {}
  }
}

const gdbus = async (dest, path, method, ...args) =>
  (await execFileP('gdbus', ['call', '--address', address, '--dest', dest, '--object-path', path, '--method', method, '--', ...args])).stdout

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'inkden-tray-'))
  // A bus without service directories: nothing gets activated behind the test's back (no accessibility bus).
  writeFileSync(
    join(dir, 'bus.conf'),
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
      "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
     <busconfig><type>session</type><listen>unix:dir=${dir}</listen><auth>EXTERNAL</auth>
       <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
     </busconfig>`,
  )
  let busOut = ''
  bus = startLogged('dbus-daemon', [`--config-file=${join(dir, 'bus.conf')}`, '--nofork', '--print-address=1'], process.env, (l) => (busOut += l + '\n'))
  address = (await waitLine(() => busOut, /^(unix:\S+)/m))[1]
  watcher = startLogged(watcherBinary, [], { ...process.env, DBUS_SESSION_BUS_ADDRESS: address }, (l) => (watcherOut += l + '\n'))
  await waitLine(() => watcherOut, /^ready$/m)
  h = await startHost({ env: { DBUS_SESSION_BUS_ADDRESS: address } })
})

after(async () => {
  await h?.stop()
  kill(watcher)
  kill(bus)
  if (dir) rmSync(dir, { recursive: true, force: true })
})

test('the tray item main-tray with its tooltip and two-item menu; its items show main and quit with status 0', async () => {
  const [, sender, path] = await waitLine(() => watcherOut, /^item (\S+) (\S+)$/m)
  const props = await gdbus(sender, path, 'org.freedesktop.DBus.Properties.GetAll', 'org.kde.StatusNotifierItem')
  assert.match(props, /'Id': <'main-tray'>/)
  assert.match(props, /'Title': <'墨巢 · F9 隐藏\/显示'>/)
  assert.match(props, /'Status': <'Active'>/)

  const menuPath = (await gdbus(sender, path, 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'Menu')).match(/'(\/[^']+)'/)[1]
  const layout = await gdbus(sender, menuPath, 'com.canonical.dbusmenu.GetLayout', '0', '-1', '[]')
  const items = [...layout.matchAll(/\((\d+), \{'label': <'([^']+)'>/g)].map((m) => ({ id: m[1], label: m[2] }))
  assert.deepEqual(items.map((i) => i.label), ['显示主窗口', '退出'])

  await h.key('F9')
  await h.waitForVisible(MAIN_TITLE, false)
  await gdbus(sender, menuPath, 'com.canonical.dbusmenu.Event', items[0].id, 'clicked', '<int32 0>', '0')
  await h.waitForVisible(MAIN_TITLE, true)

  const exited = new Promise((resolve) => h.hostProcess.once('exit', (code) => resolve(code)))
  // "退出" ends the process at once, so the menu's reply to this call may never come: only the exit status counts.
  await gdbus(sender, menuPath, 'com.canonical.dbusmenu.Event', items[1].id, 'clicked', '<int32 0>', '0').catch((err) => {
    if (!/NoReply|disconnected/.test(String(err?.stderr ?? err))) throw err
  })
  assert.equal(await exited, 0)
})
