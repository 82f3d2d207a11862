#!/usr/bin/env node
// Boot cost of the interface.
//
// 1. Bytes: the entry document, the boot module, its module preloads and the global style sheet, minified (as built)
//    and Brotli-compressed; page modules must not be among them (they load when their route is first entered).
// 2. Time to an interactive sign-in page in Chromium, against a bare reference page measured in the same run.
// 3. When the desktop host and its bare WebKitGTK reference window are built: host start to first paint of the
//    entry document against the bare window, under Xvfb (the host benchmark's reference).
//
// Usage: node bench/interface-boot/run.mjs [--runs N]   (run `npm run build` first)
import { createServer } from 'node:http'
import { existsSync, readFileSync, readdirSync, statSync, mkdtempSync, rmSync } from 'node:fs'
import { brotliCompressSync, constants as zc } from 'node:zlib'
import { join, extname, dirname } from 'node:path'
import { tmpdir } from 'node:os'
import { spawn, spawnSync } from 'node:child_process'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'

const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..')
const dist = join(repo, 'build', 'frontend')
const runsArg = process.argv.indexOf('--runs')
const RUNS = runsArg > 0 ? Number(process.argv[runsArg + 1]) : 7

if (!existsSync(join(dist, 'index.html'))) {
  console.error('build/frontend/index.html is missing: run `npm run build` first')
  process.exit(1)
}

const brotli = (buf) => brotliCompressSync(buf, { params: { [zc.BROTLI_PARAM_QUALITY]: 11 } }).length
const kb = (n) => `${(n / 1024).toFixed(1).padStart(8)} KiB`
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

// ---- 1. bytes ----
const html = readFileSync(join(dist, 'index.html'), 'utf8')
const attr = (re) => [...html.matchAll(re)].map((m) => m[1].replace(/^\.\//, ''))
const bootScripts = attr(/<script[^>]*type="module"[^>]*src="([^"]+)"/g)
const preloads = attr(/<link[^>]*rel="modulepreload"[^>]*href="([^"]+)"/g)
const sheets = attr(/<link[^>]*rel="stylesheet"[^>]*href="([^"]+)"/g)
const bootFiles = [['entry document', 'index.html'], ...bootScripts.map((f) => ['boot module', f]), ...preloads.map((f) => ['preload', f]), ...sheets.map((f) => ['style sheet', f])]

console.log('== boot bytes (what start-up loads)')
let raw = 0
let br = 0
for (const [kind, file] of bootFiles) {
  const buf = readFileSync(join(dist, file))
  raw += buf.length
  br += brotli(buf)
  console.log(`  ${kind.padEnd(15)} ${file.padEnd(44)} ${kb(buf.length)}  brotli ${kb(brotli(buf))}`)
}
console.log(`  ${'total'.padEnd(60)} ${kb(raw)}  brotli ${kb(br)}`)

let allRaw = 0
let allBr = 0
let files = 0
const walk = (dir) => {
  for (const name of readdirSync(dir)) {
    const p = join(dir, name)
    if (statSync(p).isDirectory()) walk(p)
    else {
      const buf = readFileSync(p)
      allRaw += buf.length
      allBr += brotli(buf)
      files++
    }
  }
}
walk(dist)
console.log(`  whole document set: ${files} files ${kb(allRaw)}  brotli ${kb(allBr)}  (boot share ${((100 * raw) / allRaw).toFixed(1)} %)`)
// The first screen's pages (sign-in, or the shell with the workspace) are preloaded on purpose: fetched while the
// boot module runs, executed only when their route is entered. Any other page here is a mistake.
const FIRST_SCREEN = /^assets\/(LoginPage|MainLayout|WorkspacePage)-/
const pageChunks = [...bootScripts, ...preloads, ...sheets].filter((f) => /(Page|Layout)-[\w-]+\.(js|css)$/.test(f))
const strayPages = pageChunks.filter((f) => !FIRST_SCREEN.test(f))
console.log(`  first-screen page modules preloaded (not run at start-up): ${pageChunks.filter((f) => FIRST_SCREEN.test(f)).join(', ') || 'none'}`)
console.log(strayPages.length ? `  WARNING: other page modules in the boot set: ${strayPages.join(', ')}` : '  no other page module or page style sheet is loaded at start-up')

// ---- 2. Chromium: interactive sign-in page vs bare page ----
const BARE = '<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><title>bare</title></head><body><div class="content">墨巢</div></body></html>'
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png', '.jpg': 'image/jpeg' }
const server = createServer((req, res) => {
  const path = decodeURIComponent(new URL(req.url, 'http://x').pathname)
  if (path === '/bare.html') {
    res.writeHead(200, { 'content-type': 'text/html' })
    return res.end(BARE)
  }
  if (path.startsWith('/api/')) {
    // The sign-in page needs no service call to become usable; answer anything else plainly.
    res.writeHead(404, { 'content-type': 'application/json' })
    return res.end('{"message":"not here"}')
  }
  const file = join(dist, path === '/' ? 'index.html' : path)
  if (!file.startsWith(dist) || !existsSync(file) || statSync(file).isDirectory()) {
    res.writeHead(404)
    return res.end()
  }
  res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' })
  res.end(readFileSync(file))
})
await new Promise((r) => server.listen(0, '127.0.0.1', r))
const origin = `http://127.0.0.1:${server.address().port}`

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu'] })
// Both pages get the same in-page probe from document start: it checks every frame whether the page is ready
// (bare: its text is there; sign-in: the phone input is shown and enabled) and then records the time two frames
// later, when a frame with it has been drawn. Measured in the page, so the harness's own round trips and script
// injection count for neither.
const PROBE = () => {
  const ready = () => {
    if (location.pathname.endsWith('/bare.html')) return !!document.querySelector('.content')
    const input = document.querySelector('.login-card .input-phone input')
    return !!input && !input.disabled && input.getBoundingClientRect().width > 0
  }
  const check = () => {
    if (ready()) requestAnimationFrame(() => requestAnimationFrame(() => (window.__paintedAt = performance.now())))
    else requestAnimationFrame(check)
  }
  requestAnimationFrame(check)
}
const PAINTED = async (page) => {
  await page.waitForFunction(() => typeof window.__paintedAt === 'number', null, { timeout: 30000 })
  return page.evaluate(() => window.__paintedAt)
}
const bare = []
const login = []
const requested = []
for (let i = 0; i < RUNS; i++) {
  for (const which of ['bare', 'login']) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } })
    await context.addInitScript((o) => localStorage.setItem('inkden_api_base', o), origin)
    await context.addInitScript(PROBE)
    const page = await context.newPage()
    if (which === 'login' && i === 0) page.on('request', (r) => requested.push(new URL(r.url()).pathname))
    if (which === 'bare') {
      await page.goto(`${origin}/bare.html`)
      bare.push(await PAINTED(page))
    } else {
      await page.goto(`${origin}/`)
      // Interactive: the phone input is shown and enabled, and a frame with it has been drawn.
      login.push(await PAINTED(page))
    }
    await context.close()
  }
}
await browser.close()
server.close()
console.log(`\n== Chromium, navigation start to first paint (median of ${RUNS})`)
console.log(`  bare reference page            ${median(bare).toFixed(1).padStart(8)} ms`)
console.log(`  interactive sign-in page       ${median(login).toFixed(1).padStart(8)} ms   (${(median(login) / median(bare)).toFixed(2)} × bare)`)
const scripts = requested.filter((p) => p.endsWith('.js') || p.endsWith('.css'))
console.log(`  modules and sheets fetched for the sign-in page: ${scripts.length} (${scripts.map((p) => p.split('/').pop()).join(', ')})`)

// ---- 3. the desktop host under Xvfb, when built ----
const findBuilt = (name) => ['build', ...readdirSync(repo).filter((d) => d.startsWith('build-'))].map((d) => join(repo, d, 'app', name)).find((p) => existsSync(p))
const hostBin = findBuilt('inkden-test') // --report-first-paint is a test hook
const bareBin = findBuilt('inkden-bare-window')
if (!hostBin || !bareBin || spawnSync('which', ['xvfb-run']).status !== 0) {
  console.log('\n== desktop host: skipped (needs app/inkden-test and app/inkden-bare-window built, and xvfb-run)')
  process.exit(0)
}
function firstPaint(bin, args, re) {
  return new Promise((resolve) => {
    const data = mkdtempSync(join(tmpdir(), 'inkden-boot-'))
    const child = spawn('xvfb-run', ['-a', '-s', '-screen 0 1920x1080x24', bin, ...args(data)], { env: { ...process.env, NO_AT_BRIDGE: '1' }, detached: true })
    let out = ''
    let exited = false
    child.on('exit', () => (exited = true))
    // The next run starts once this one's processes are gone, so one's shutdown does not slow the other's start.
    const finish = async (v) => {
      try {
        process.kill(-child.pid, 'SIGTERM')
      } catch {}
      for (let waited = 0; !exited && waited < 5000; waited += 50) await new Promise((r) => setTimeout(r, 50))
      await new Promise((r) => setTimeout(r, 200))
      rmSync(data, { recursive: true, force: true })
      resolve(v)
    }
    const timer = setTimeout(() => finish(NaN), 30000)
    child.stdout.on('data', (c) => {
      out += c
      const m = out.match(re)
      if (m) {
        clearTimeout(timer)
        finish(Number(m[1]))
      }
    })
  })
}
const hostRuns = []
const bareRuns = []
for (let i = 0; i < RUNS; i++) {
  bareRuns.push(await firstPaint(bareBin, (d) => [d], /bare: first-paint ([\d.]+)/))
  hostRuns.push(await firstPaint(hostBin, (d) => ['--report-first-paint', '--data-dir', d], /inkden: first-paint ([\d.]+)/))
}
console.log(`\n== desktop host under Xvfb, process start to first paint of the entry document (median of ${hostRuns.length})`)
console.log(`  bare WebKitGTK window          ${median(bareRuns).toFixed(1).padStart(8)} ms`)
console.log(`  inkden main window             ${median(hostRuns).toFixed(1).padStart(8)} ms   (${(median(hostRuns) / median(bareRuns)).toFixed(2)} × bare)`)
const runs = (xs) => xs.map((x) => x.toFixed(0)).join(' ')
console.log(`  single runs, in order: bare ${runs(bareRuns)}; host ${runs(hostRuns)}`)
