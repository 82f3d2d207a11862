// Cold start to first paint: `inkden-test --report-first-paint` (the packaged entry page) against a bare WebKitGTK
// window loading one static page from a custom scheme, alternating, in one run on one Xvfb display. Each start gets
// a fresh data folder; the figure is the wall-clock time from spawn to the process's "first-paint" line.
// Usage: node bench/host-startup/startup.mjs <inkden-test> <inkden-bare-window> [runs]
import { spawn } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { startDisplay } from '../../e2e/lib/host.mjs'

const [hostBin, bareBin, runsArg] = process.argv.slice(2)
const runs = Number(runsArg ?? 7)
if (!hostBin || !bareBin) {
  console.error('usage: startup.mjs <inkden-test> <inkden-bare-window> [runs]')
  process.exit(2)
}

function once(bin, argsFor, display) {
  const dir = mkdtempSync(join(tmpdir(), 'inkden-bench-'))
  return new Promise((resolve, reject) => {
    const t0 = process.hrtime.bigint()
    const child = spawn(bin, argsFor(dir), {
      // The user's own HOME (font and shader caches as on a desktop); the app's data folder is new every time.
      // No session bus (an unset address would autolaunch one over X11 that outlives the run).
      env: {
        PATH: process.env.PATH, DISPLAY: display, HOME: process.env.HOME, XDG_RUNTIME_DIR: dir, NO_AT_BRIDGE: '1',
        LANG: 'C.UTF-8', DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(dir, 'no-session-bus')}`,
      },
      stdio: ['ignore', 'pipe', 'pipe'],
      detached: true,
    })
    let out = ''
    const finish = (value, error) => {
      try {
        process.kill(-child.pid, 'SIGKILL')
      } catch {}
      child.once('exit', () => {
        rmSync(dir, { recursive: true, force: true })
        error ? reject(error) : resolve(value)
      })
      if (child.exitCode !== null) child.emit('exit')
    }
    const timer = setTimeout(() => finish(null, new Error(`${bin}: no first paint in 60 s:\n${out}`)), 60000)
    const onData = (d) => {
      out += d
      const m = out.match(/first-paint ([\d.]+) \(page ([\d.-]+)\)/)
      if (m) {
        clearTimeout(timer)
        finish({ wall: Number(process.hrtime.bigint() - t0) / 1e6, own: Number(m[1]), page: Number(m[2]) })
      }
    }
    child.stdout.on('data', onData)
    child.stderr.on('data', (d) => (out += d))
  })
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b)
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2
}

const screen = await startDisplay()
try {
  const host = [], bare = []
  // One warm-up of each (font and shader caches), not counted.
  await once(bareBin, (d) => [d], screen.display)
  await once(hostBin, (d) => ['--data-dir', join(d, 'data'), '--report-first-paint'], screen.display)
  for (let i = 0; i < runs; i++) {
    bare.push(await once(bareBin, (d) => [d], screen.display))
    host.push(await once(hostBin, (d) => ['--data-dir', join(d, 'data'), '--report-first-paint'], screen.display))
  }
  const h = median(host.map((r) => r.wall))
  const b = median(bare.map((r) => r.wall))
  // Split: "page" is the document's own time (navigation start to painted frame, the interface's weight);
  // the rest is the process (exec, GTK, web context, windows, web process launch).
  const hp = median(host.map((r) => r.page)), bp = median(bare.map((r) => r.page))
  const hr = median(host.map((r) => r.wall - r.page)), br = median(bare.map((r) => r.wall - r.page))
  console.log(`cold start to first paint (${runs} runs each, median of spawn -> first paint)`)
  console.log(`  bare WebKitGTK window   ${b.toFixed(1)} ms   (runs: ${bare.map((r) => r.wall.toFixed(0)).join(' ')})`)
  console.log(`  inkden entry page       ${h.toFixed(1)} ms   (runs: ${host.map((r) => r.wall.toFixed(0)).join(' ')})`)
  console.log(`  ratio inkden / bare     ${(h / b).toFixed(2)}x   (goal <= 1.3x)`)
  console.log(`  of which process        bare ${br.toFixed(0)} ms, inkden ${hr.toFixed(0)} ms (${(hr / br).toFixed(2)}x)`)
  console.log(`  of which document       bare ${bp.toFixed(0)} ms, inkden ${hp.toFixed(0)} ms`)
} finally {
  await screen.stop()
}
