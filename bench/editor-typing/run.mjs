#!/usr/bin/env node
// Typing benchmark of the writing surface: per-keystroke main-thread time while typing into a long chapter,
// next to a bare Tiptap editor measured in the same run. Prints figures only; it never passes or fails.
//
// "piece" scenarios time one streamed AI piece inserted at the cursor instead of one typed character.
//
//   node bench/editor-typing/run.mjs [--size 5000,50000,200000] [--chars 200] [--rounds 2] [--only surface,bare] [--no-build]
//
// Main-thread time of one keystroke = growth of the renderer's TaskDuration (Chrome DevTools Performance metrics)
// from just before the character is inserted until the next frame has been produced. Every keystroke pays the same
// small overhead for the measuring round trip, in every scenario alike.
//
// Scenarios are data: { name, kind, position }. `kind` names a mount function registered by the bench page
// (main.ts: bare, bare-ext, surface); further kinds — a whole editor page, say — can be registered there and
// listed in SCENARIOS with the reference they should be compared against.
import { createServer } from 'node:http'
import { readFile } from 'node:fs/promises'
import { extname, join, normalize } from 'node:path'
import { fileURLToPath } from 'node:url'
import { build } from 'vite'
import { launchBrowser } from '../../e2e/lib/browser.mjs'

const here = fileURLToPath(new URL('.', import.meta.url))
const outDir = join(here, '..', '.out', 'editor-typing')

export const SCENARIOS = [
  { name: 'bare end', kind: 'bare', position: 'end' },
  { name: 'bare-ext end', kind: 'bare-ext', position: 'end', reference: 'bare end' },
  { name: 'surface end', kind: 'surface', position: 'end', reference: 'bare end' },
  { name: 'bare middle', kind: 'bare', position: 'middle' },
  { name: 'bare-ext middle', kind: 'bare-ext', position: 'middle', reference: 'bare middle' },
  { name: 'surface middle', kind: 'surface', position: 'middle', reference: 'bare middle' },
  // The chapter editor page as a writer has it (tool dock open, reference suggestions loaded and marked): surface +
  // stash + counters + sprint feed, against the bare editor (goal ≤ 2×); the
  // ratio to the surface alone is printed beside it.
  { name: 'page end', kind: 'page', position: 'end', reference: 'bare end', also: 'surface end', goal: 2 },
  { name: 'page middle', kind: 'page', position: 'middle', reference: 'bare middle', also: 'surface middle', goal: 2 },
  // Streamed AI continuation: one piece of 4–12 characters inserted at the cursor the way the continuation does it
  // (plain text through the surface's ordinary change path), against typing one character in the same run.
  { name: 'surface piece end', kind: 'surface', position: 'end', action: 'piece', reference: 'surface end' },
  { name: 'page piece end', kind: 'page', position: 'end', action: 'piece', reference: 'page end' },
  // Diagnostic: the page with its stash writes swallowed, to show their share.
  { name: 'page-nostash end', kind: 'page-nostash', position: 'end', reference: 'bare end', also: 'page end' },
]

const TYPED = '夜色渐深，他推开窗，听见远处有人在唱一支很旧的歌。'

/** The i-th streamed piece: 4 to 12 characters of TYPED, as the service cuts its continuation. */
function pieceAt(i) {
  const len = 4 + ((i * 5) % 9)
  const start = (i * 7) % TYPED.length
  return (TYPED + TYPED).slice(start, start + len)
}

function parseArgs(argv) {
  const opts = { sizes: [5_000, 50_000, 200_000], chars: 200, rounds: 2, only: null, build: true }
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i]
    if (a === '--size') opts.sizes = argv[++i].split(',').map(Number)
    else if (a === '--chars') opts.chars = Number(argv[++i])
    else if (a === '--rounds') opts.rounds = Number(argv[++i])
    else if (a === '--only') opts.only = argv[++i].split(',')
    else if (a === '--no-build') opts.build = false
  }
  return opts
}

const MIME = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png' }

function serve(root) {
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '')
    try {
      const file = join(root, path === '/' ? 'index.html' : path)
      const body = await readFile(file)
      res.writeHead(200, { 'Content-Type': MIME[extname(file)] ?? 'application/octet-stream' })
      res.end(body)
    } catch {
      res.writeHead(404)
      res.end()
    }
  })
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)))
}

function percentile(sorted, p) {
  if (!sorted.length) return NaN
  const i = Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))
  return sorted[i]
}

async function metrics(cdp) {
  const { metrics } = await cdp.send('Performance.getMetrics')
  const get = (name) => (metrics.find((m) => m.name === name)?.value ?? 0) * 1000
  return { task: get('TaskDuration'), script: get('ScriptDuration'), layout: get('LayoutDuration') + get('RecalcStyleDuration') }
}

async function runScenario(browser, url, scenario, opts) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } })
  const errors = []
  page.on('pageerror', (e) => errors.push(String(e)))
  try {
    await page.goto(url)
    await page.waitForFunction(() => !!window.__bench)
    const loaded = await page.evaluate(({ kind, size }) => window.__bench.mount(kind, { size }), { kind: scenario.kind, size: opts.size })
    await page.evaluate((where) => window.__bench.place(where), scenario.position)
    await page.evaluate(() => window.__bench.settle())
    const cdp = await page.context().newCDPSession(page)
    await cdp.send('Performance.enable')
    const samples = { task: [], script: [], layout: [] }
    for (let i = 0; i < opts.chars; i++) {
      const before = await metrics(cdp)
      if (scenario.action === 'piece') await page.evaluate((p) => window.__bench.insertPiece(p), pieceAt(i))
      else await page.keyboard.insertText(TYPED[i % TYPED.length])
      await page.evaluate(() => window.__bench.settle())
      const after = await metrics(cdp)
      for (const k of Object.keys(samples)) samples[k].push(after[k] - before[k])
    }
    const report = await page.evaluate(() => window.__bench.report())
    if (errors.length) report.errors = errors
    return { loaded, samples, report }
  } finally {
    await page.close()
  }
}

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b)
  return { p50: percentile(sorted, 50), p95: percentile(sorted, 95), n: sorted.length }
}

async function main() {
  const all = parseArgs(process.argv.slice(2))
  if (all.build) await build({ configFile: join(here, 'vite.config.ts') })
  const server = await serve(outDir)
  const url = `http://127.0.0.1:${server.address().port}/`
  try {
    for (const size of all.sizes) {
      const browser = await launchBrowser()
      try {
        await runSize(browser, url, { ...all, size })
      } finally {
        await browser.close()
      }
    }
  } finally {
    server.close()
  }
}

async function runSize(browser, url, opts) {
  const scenarios = SCENARIOS.filter((s) => !opts.only || opts.only.some((o) => s.name.startsWith(o) || s.kind === o))
  let feed = null
  const collected = new Map(scenarios.map((s) => [s.name, { task: [], script: [], layout: [], loaded: null, report: null }]))
  // Rounds interleave the scenarios so that a noisy neighbour on the machine hits them alike.
  for (let round = 0; round < opts.rounds; round++) {
    for (const scenario of scenarios) {
      const { loaded, samples, report } = await runScenario(browser, url, scenario, opts)
      const into = collected.get(scenario.name)
      for (const k of ['task', 'script', 'layout']) into[k].push(...samples[k])
      into.loaded = loaded
      into.report = report
      process.stderr.write(`  ${opts.size}: round ${round + 1}/${opts.rounds} ${scenario.name} done\n`)
    }
  }
  if (scenarios.some((s) => s.kind === 'page')) feed = await feedCosts(browser, url, opts)

  console.log(`editor-typing: ${opts.chars} characters typed per run, ${opts.rounds} round(s), chapter of ${opts.size} characters`)
  console.log('per-keystroke main-thread time in ms (task = all main-thread work; script and style+layout are parts of it)')
  const rows = []
  const byName = new Map()
  for (const scenario of scenarios) {
    const c = collected.get(scenario.name)
    const task = summary(c.task)
    const script = summary(c.script)
    const layout = summary(c.layout)
    byName.set(scenario.name, task)
    rows.push({ scenario, task, script, layout, c })
  }
  const pad = (s, n) => String(s).padEnd(n)
  const num = (v) => (Number.isFinite(v) ? v.toFixed(2) : '-').padStart(8)
  console.log(
    pad('scenario', 18) + pad('blocks', 8) + '  task p50' + '  task p95' + ' script p50' + ' script p95' + ' layout p50' + ' layout p95' + '   p95 ratio',
  )
  for (const { scenario, task, script, layout, c } of rows) {
    const ref = scenario.reference ? byName.get(scenario.reference) : null
    const also = scenario.also ? byName.get(scenario.also) : null
    let ratio = ref ? (task.p95 / ref.p95).toFixed(2) + '×' : ''
    if (ratio && scenario.goal) ratio += ` (goal ≤ ${scenario.goal}×)`
    if (ratio) ratio += ` of ${scenario.reference}`
    if (ratio && also) ratio += `; ${(task.p95 / also.p95).toFixed(2)}× of ${scenario.also}`
    console.log(
      pad(scenario.name, 18) +
        pad(c.loaded?.blocks ?? '-', 8) +
        num(task.p50) + '  ' + num(task.p95) + '   ' + num(script.p50) + '   ' + num(script.p95) + '   ' + num(layout.p50) + '   ' + num(layout.p95) +
        '   ' + ratio,
    )
    if (c.report && Object.keys(c.report).length) console.log('    ' + JSON.stringify(c.report))
  }
  printFeed(feed)
}

// The editor page's own per-keystroke pieces, timed in the page: the sprint feed on 300,000 characters and one
// stash write of the chapter size in use.
async function feedCosts(browser, url, opts) {
  const page = await browser.newPage()
  try {
    await page.goto(url)
    await page.waitForFunction(() => !!window.__bench?.feedCosts)
    return await page.evaluate((size) => window.__bench.feedCosts(300_000, size), opts.size)
  } finally {
    await page.close()
  }
}

function printFeed(feed) {
  if (!feed) return
  const ms = (s) => `p50 ${s.p50.toFixed(3)}  p95 ${s.p95.toFixed(3)}  mean ${s.mean.toFixed(3)} ms (${s.n} calls)`
  console.log(`bumpFromText on ${feed.textChars} characters, one more character: ${ms(feed.bumpTyping)}  (goal ≤ 1 ms)`)
  console.log(`bumpFromText on ${feed.textChars} characters, first text of a key:   ${ms(feed.bumpFirstSight)}`)
  console.log(`stash write of the chapter (JSON + local storage):        ${ms(feed.stashWrite)}`)
}

main().catch((err) => {
  console.error(err)
  process.exit(1)
})
