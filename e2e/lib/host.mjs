// Real-host harness: an Xvfb display of its own, `build/app/inkden-test --automation` with a private data folder and a
// private HOME, and WebKitWebDriver attached to the host's inspector server. Reused by every real-host test.
//
//   const h = await startHost()            // display + host + driver + WebDriver session
//   await h.execute('return document.title')
//   await h.invoke('app.version')          // window.inkdenHost.invoke in the current window
//   await h.switchToWindow(/#\/overlay\//) // by handle, or by a pattern on the window's URL
//   await h.key('ctrl+equal')              // real X key events through xdotool
//   await h.stop()                         // always: ends every process and removes the folders
import { spawn, execFile } from 'node:child_process'
import { mkdtempSync, mkdirSync, rmSync, existsSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { promisify } from 'node:util'
import { freePort, repoRoot } from './service.mjs'

export { freePort, repoRoot }

const execFileP = promisify(execFile)
// The test executable: the writer's `inkden` refuses --automation and --data-dir.
export const hostBinary = process.env.INKDEN_HOST_BINARY || join(repoRoot, 'build', 'app', 'inkden-test')

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

/** Every process any harness in this test process started, killed on exit even if a test forgot `stop`. */
const live = new Set()
process.on('exit', () => {
  for (const child of live) killTree(child, 'SIGKILL')
})

function killTree(child, signal) {
  if (child.exitCode !== null || child.signalCode !== null) return
  try {
    process.kill(-child.pid, signal) // the whole process group: the host's web and network processes too
  } catch {
    try {
      child.kill(signal)
    } catch {}
  }
}

async function endProcess(child, graceMs = 3000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) {
    live.delete(child)
    return
  }
  const exited = new Promise((r) => child.once('exit', r))
  killTree(child, 'SIGTERM')
  await Promise.race([exited, sleep(graceMs)])
  killTree(child, 'SIGKILL')
  await Promise.race([exited, sleep(1000)])
  live.delete(child)
}

function track(child, name) {
  live.add(child)
  let output = ''
  const listeners = new Set()
  const onData = (chunk) => {
    output += chunk.toString()
    if (output.length > 200_000) output = output.slice(-100_000)
    for (const l of listeners) l()
  }
  child.stdout?.on('data', onData)
  child.stderr?.on('data', onData)
  const waitForLog = (re, ms = 15000) =>
    new Promise((resolve, reject) => {
      const check = () => {
        const m = output.match(re)
        if (m) {
          listeners.delete(check)
          clearTimeout(timer)
          resolve(m)
        }
      }
      const timer = setTimeout(() => {
        listeners.delete(check)
        reject(new Error(`${name} did not print ${re} within ${ms} ms:\n${output.slice(-3000)}`))
      }, ms)
      listeners.add(check)
      check()
    })
  return { log: () => output, waitForLog }
}

/** Starts Xvfb on a display number it picks itself (-displayfd), 1920×1080. */
export async function startDisplay() {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    detached: true,
  })
  live.add(child)
  const number = await new Promise((resolve, reject) => {
    let text = ''
    const timer = setTimeout(() => reject(new Error('Xvfb did not start')), 15000)
    child.stdio[3].on('data', (d) => {
      text += d.toString()
      if (text.includes('\n')) {
        clearTimeout(timer)
        resolve(text.trim())
      }
    })
    child.on('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)))
  })
  return { display: `:${number}`, process: child, stop: () => endProcess(child) }
}

/** A minimal W3C WebDriver client over fetch. */
export class WebDriver {
  constructor(base) {
    this.base = base
    this.sessionId = null
  }

  async request(method, path, body, timeoutMs = 30000) {
    const res = await fetch(`${this.base}${path}`, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    })
    const json = await res.json().catch(() => ({}))
    // Errors come with a 4xx/5xx status; a successful value may well have an `error` key of its own.
    if (!res.ok) {
      const v = json.value || {}
      const err = new Error(`WebDriver ${method} ${path}: ${v.error || res.status} ${v.message || ''}`.trim())
      err.webdriverError = v.error
      throw err
    }
    return json.value
  }

  session(path) {
    return `/session/${this.sessionId}${path}`
  }

  async newSession(timeoutMs = 20000) {
    // Automation not allowed on the host makes this hang: hence the client timeout.
    const value = await this.request('POST', '/session', { capabilities: {} }, timeoutMs)
    this.sessionId = value.sessionId
    return value
  }

  async deleteSession() {
    if (!this.sessionId) return
    const id = this.sessionId
    this.sessionId = null
    await this.request('DELETE', `/session/${id}`, undefined, 5000)
  }

  /** Runs `script` (a function body; `arguments` holds args) in the current window; a returned promise is awaited. */
  execute(script, ...args) {
    return this.request('POST', this.session('/execute/sync'), { script, args })
  }

  handles() {
    return this.request('GET', this.session('/window/handles'))
  }

  currentHandle() {
    return this.request('GET', this.session('/window'))
  }

  switchTo(handle) {
    return this.request('POST', this.session('/window'), { handle })
  }

  url() {
    return this.request('GET', this.session('/url'))
  }
}

/**
 * Starts a display, the host and WebKitWebDriver, and opens a session on `main`.
 * @param {{ args?: string[], env?: Record<string,string>, display?: string, sessionTimeoutMs?: number }} [options]
 */
export async function startHost(options = {}) {
  const root = mkdtempSync(join(tmpdir(), 'inkden-host-'))
  const home = join(root, 'home')
  const dataDir = join(root, 'data')
  const runtimeDir = join(root, 'runtime')
  for (const d of [home, join(home, '.config'), join(home, '.cache'), join(home, '.local', 'share'), runtimeDir])
    mkdirSync(d, { recursive: true, mode: 0o700 })

  const parts = { root, home, dataDir, display: null, hostProcess: null, driverProcess: null }
  const cleanup = async () => {
    await endProcess(parts.driverProcess)
    await endProcess(parts.hostProcess)
    if (parts.ownDisplay) await parts.ownDisplay.stop()
    rmSync(root, { recursive: true, force: true })
  }

  try {
    if (!existsSync(hostBinary)) throw new Error(`${hostBinary} is missing: build it first (make cxx)`)
    if (options.display) parts.display = options.display
    else {
      parts.ownDisplay = await startDisplay()
      parts.display = parts.ownDisplay.display
    }

    const inspectorPort = await freePort()
    const env = {
      PATH: process.env.PATH,
      LANG: 'C.UTF-8',
      DISPLAY: parts.display,
      HOME: home,
      XDG_CONFIG_HOME: join(home, '.config'),
      XDG_CACHE_HOME: join(home, '.cache'),
      XDG_DATA_HOME: join(home, '.local', 'share'),
      XDG_RUNTIME_DIR: runtimeDir,
      NO_AT_BRIDGE: '1', // no accessibility bus: nothing to talk to under Xvfb
      // No session bus unless a test brings one: an unset address would make GLib autolaunch a bus over X11 that
      // outlives the test.
      DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(root, 'no-session-bus')}`,
      G_MESSAGES_DEBUG: 'inkden',
      WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}`,
      ...options.env,
    }
    const hostArgs = ['--automation', '--data-dir', dataDir, ...(options.args ?? [])]
    const host = spawn(hostBinary, hostArgs, { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true })
    parts.hostProcess = host
    const hostLog = track(host, 'inkden')
    parts.env = env
    parts.hostArgs = hostArgs

    const driverPort = await freePort()
    const driver = spawn('WebKitWebDriver', [`--port=${driverPort}`, `--target=127.0.0.1:${inspectorPort}`], {
      env: { ...env, WEBKIT_INSPECTOR_SERVER: '' },
      stdio: ['ignore', 'pipe', 'pipe'],
      detached: true,
    })
    parts.driverProcess = driver
    const driverLog = track(driver, 'WebKitWebDriver')

    const wd = new WebDriver(`http://127.0.0.1:${driverPort}`)
    const deadline = Date.now() + 20000
    for (;;) {
      if (host.exitCode !== null) throw new Error(`inkden exited with ${host.exitCode}:\n${hostLog.log()}`)
      try {
        await wd.request('GET', '/status', undefined, 2000)
        break
      } catch (e) {
        if (Date.now() > deadline) throw new Error(`WebKitWebDriver did not answer: ${e.message}\n${driverLog.log()}`)
        await sleep(100)
      }
    }
    // The inspector server opens with the host's web context; retry until the session attaches.
    for (let attempt = 0; ; attempt++) {
      try {
        await wd.newSession(options.sessionTimeoutMs ?? 30000)
        break
      } catch (e) {
        if (host.exitCode !== null) throw new Error(`inkden exited with ${host.exitCode}:\n${hostLog.log()}`)
        if (attempt >= 4) throw new Error(`no WebDriver session: ${e.message}\n${hostLog.log()}\n${driverLog.log()}`)
        await sleep(500)
      }
    }

    const h = {
      ...parts,
      pid: host.pid,
      driver: wd,
      log: hostLog.log,
      waitForLog: hostLog.waitForLog,
      driverLog: driverLog.log,
      execute: (script, ...args) => wd.execute(script, ...args),
      /** window.inkdenHost.invoke(command, args) in the current window; resolves to {ok, value} or {ok:false, error}. */
      invoke: (command, args) =>
        wd.execute(
          `return window.inkdenHost.invoke(arguments[0], arguments[1]).then(
             (value) => ({ ok: true, value }),
             (e) => ({ ok: false, error: String(e && e.message), name: e && e.name, text: String(e) }))`,
          command,
          args ?? {},
        ),
      /** Switches to a window by handle or by a pattern its URL matches; returns the handle. */
      async switchToWindow(target, timeoutMs = 10000) {
        const until = Date.now() + timeoutMs
        for (;;) {
          for (const handle of await wd.handles()) {
            if (typeof target === 'string' && handle === target) {
              await wd.switchTo(handle)
              return handle
            }
            if (target instanceof RegExp) {
              await wd.switchTo(handle)
              if (target.test(await wd.url())) return handle
            }
          }
          if (Date.now() > until) throw new Error(`no window matches ${target}`)
          await sleep(200)
        }
      },
      /**
       * Switches to the window whose host-side title is `title` (asked through the bridge, so it holds whatever
       * route the interface has taken); returns the handle.
       */
      async switchToTitle(title, timeoutMs = 10000) {
        const until = Date.now() + timeoutMs
        for (;;) {
          for (const handle of await wd.handles()) {
            await wd.switchTo(handle)
            const r = await h.invoke('window.title').catch(() => null)
            if (r && r.ok && r.value === title) return handle
          }
          if (Date.now() > until) throw new Error(`no window titled ${title}`)
          await sleep(200)
        }
      },
      /** Polls `script` in the current window until `predicate(value)` holds; returns the value. */
      async waitFor(script, predicate, timeoutMs = 10000, args = []) {
        const until = Date.now() + timeoutMs
        let value
        for (;;) {
          value = await wd.execute(script, ...args)
          if (predicate(value)) return value
          if (Date.now() > until) throw new Error(`timed out waiting on \`${script}\`; last value ${JSON.stringify(value)}`)
          await sleep(100)
        }
      },
      /** Runs xdotool on the host's display. */
      async xdotool(...args) {
        const { stdout } = await execFileP('xdotool', args, { env: { ...process.env, DISPLAY: parts.display } })
        return stdout
      },
      /** Sends real key events (xdotool key syntax: 'F9', 'ctrl+equal'). */
      key(...keys) {
        return h.xdotool('key', '--delay', '60', ...keys)
      },
      /** The host's mapped top-level windows: [{ id, name }]. */
      async visibleWindows() {
        let ids = []
        try {
          ids = (await h.xdotool('search', '--onlyvisible', '--pid', String(host.pid), '--name', ''))
            .split('\n')
            .filter(Boolean)
        } catch {
          return [] // xdotool exits with 1 when nothing matches
        }
        const out = []
        for (const id of ids) {
          const name = (await h.xdotool('getwindowname', id).catch(() => '')).trim()
          out.push({ id, name })
        }
        return out
      },
      /** Polls until the window titled `name` is mapped (true) or not (false). */
      async waitForVisible(name, visible, timeoutMs = 10000) {
        const until = Date.now() + timeoutMs
        for (;;) {
          const shown = (await h.visibleWindows()).some((w) => w.name === name)
          if (shown === visible) return
          if (Date.now() > until) throw new Error(`window "${name}" did not become ${visible ? 'visible' : 'hidden'}`)
          await sleep(100)
        }
      },
      /**
       * Runs another `inkden` on the same display (by default for the same data folder, i.e. a second launch);
       * resolves with its exit code and output.
       */
      launchAgain({ dataDir: otherDataDir = dataDir, timeoutMs = 30000 } = {}) {
        const args = ['--automation', '--data-dir', otherDataDir, ...(options.args ?? [])]
        return new Promise((resolve) => {
          const child = spawn(hostBinary, args, {
            env: { ...env, WEBKIT_INSPECTOR_SERVER: '' },
            stdio: ['ignore', 'pipe', 'pipe'],
            detached: true,
          })
          live.add(child)
          let output = ''
          child.stdout.on('data', (d) => (output += d))
          child.stderr.on('data', (d) => (output += d))
          const timer = setTimeout(() => killTree(child, 'SIGKILL'), timeoutMs)
          child.on('exit', (code, signal) => {
            clearTimeout(timer)
            live.delete(child)
            resolve({ code, signal, output })
          })
        })
      },
      async stop() {
        try {
          await wd.deleteSession()
        } catch {}
        await cleanup()
      },
    }
    return h
  } catch (e) {
    await cleanup()
    throw e
  }
}

/** The main window's title, by which WebDriver finds it among the host's windows. */
export const MAIN_TITLE = '墨巢 — 让作家有自己的家'

/**
 * Starts the host with a writer already signed in: waits for the sign-in page of the main window, hands it the
 * service address, the token and the user (as a sign-in would store them), opens `hash` and waits until the `ready`
 * script returns something truthy. The host is stopped again when any of this fails.
 */
export async function startSignedInHost(svc, session, options = {}) {
  const {
    hash = '#/workspace',
    ready = `return !!document.querySelector('.sidebar-user')`,
    timeoutMs = 20000,
    ...hostOptions
  } = options
  const h = await startHost(hostOptions)
  try {
    await h.switchToTitle(MAIN_TITLE)
    await h.waitFor(`return location.hash`, (v) => v === '#/login', timeoutMs)
    await h.execute(
      `localStorage.setItem('inkden_api_base', arguments[0]); localStorage.setItem('inkden_token', arguments[1]);
       localStorage.setItem('inkden_user', arguments[2]); location.hash = arguments[3]`,
      svc.baseUrl,
      session.token,
      JSON.stringify(session.user),
      hash,
    )
    await h.waitFor(ready, (v) => v, timeoutMs)
    return h
  } catch (e) {
    await h.stop()
    throw e
  }
}

/**
 * Accepts the host's native "保存" dialog once it is up (Return keeps the suggested name and folder) and resolves to
 * the text of the toasts once one of them says where the file went ("已保存到 …").
 */
export async function acceptSaveDialog(h, timeoutMs = 20000) {
  const until = Date.now() + timeoutMs
  let dialog
  while (!dialog) {
    dialog = (await h.visibleWindows()).find((w) => w.name === '保存')
    if (!dialog && Date.now() > until) throw new Error('no save dialog')
    await new Promise((r) => setTimeout(r, 200))
  }
  await new Promise((r) => setTimeout(r, 500))
  await h.xdotool('windowfocus', '--sync', dialog.id)
  await h.key('Return')
  return h.waitFor(
    `return [...document.querySelectorAll('.n-message')].map((m) => m.textContent).join('|')`,
    (t) => t.includes('已保存到 '),
    timeoutMs,
  )
}
