#!/usr/bin/env node
// Typing cost of the chapter editor page against the bare writing surface, on the same 200,000-character chapter
// in the same browser run, plus the sprint feed's `bumpFromText` on 300,000 characters and one stash write.
//   node bench/editor-typing/page-path.mjs [--chars 200000] [--keys 150] [--rounds 3]
// Prints p50/p95 per keystroke for both and the page/bare ratio (goal: p95 ≤ 2× bare).
import { createServer } from 'node:http'
import { readFileSync, existsSync, mkdirSync } from 'node:fs'
import { join, dirname, extname } from 'node:path'
import { fileURLToPath } from 'node:url'
import { build } from 'vite'
import vue from '@vitejs/plugin-vue'
import { chromium } from 'playwright-core'

const here = dirname(fileURLToPath(import.meta.url))
const repo = join(here, '..', '..')
const outDir = join(repo, 'bench', '.out', 'editor-page-path')

function arg(name, fallback) {
  const i = process.argv.indexOf(`--${name}`)
  return i > 0 ? Number(process.argv[i + 1]) : fallback
}
const CHARS = arg('chars', 200_000)
const KEYS = arg('keys', 150)
const ROUNDS = arg('rounds', 3)
const WARMUP = 20

function quantile(values, q) {
  const s = [...values].sort((a, b) => a - b)
  return s[Math.min(s.length - 1, Math.floor(q * s.length))]
}
const fmt = (ms) => `${ms.toFixed(3)} ms`

async function buildHarness() {
  mkdirSync(outDir, { recursive: true })
  const settings = JSON.parse(readFileSync(join(repo, 'config', 'local.json'), 'utf8'))
  await build({
    configFile: false,
    logLevel: 'warn',
    root: join(here, 'page-path'),
    publicDir: join(repo, 'frontend', 'public'),
    base: './',
    plugins: [vue()],
    define: { __INKDEN_SETTINGS__: JSON.stringify(settings) },
    resolve: {
      alias: [
        { find: /^@\/api\/chapters$/, replacement: join(here, 'page-path', 'fakeChapters.ts') },
        { find: '@', replacement: join(repo, 'frontend') },
      ],
    },
    build: { outDir, emptyOutDir: true, target: 'es2022', chunkSizeWarningLimit: 10_000 },
  })
}

function serve(dir) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' }
  const server = createServer((req, res) => {
    const path = join(dir, decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html')
    if (!path.startsWith(dir) || !existsSync(path)) {
      res.writeHead(404).end()
      return
    }
    res.writeHead(200, { 'Content-Type': types[extname(path)] ?? 'application/octet-stream' })
    res.end(readFileSync(path))
  })
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)))
}

await buildHarness()
const server = await serve(outDir)
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
})
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } })
  page.on('pageerror', (e) => console.error('[bench page]', e.message))
  await page.goto(`http://127.0.0.1:${server.address().port}/index.html`)
  await page.waitForFunction(() => window.benchReady === true)

  const samples = { bare: [], page: [], pageNoStash: [] }
  const modes = ['bare', 'page', 'pageNoStash']
  for (let round = 0; round < ROUNDS; round++) {
    // Rotate the order so that drift of a busy machine hits every mode alike.
    const order = modes.map((_, i) => modes[(i + round) % modes.length])
    for (const mode of order) {
      await page.evaluate(
        ([m, chars]) => (m === 'bare' ? window.bench.mountBare(chars) : window.bench.mountPage(chars, m === 'page')),
        [mode, CHARS],
      )
      await page.evaluate((n) => window.bench.typeChars(n), WARMUP)
      const s = await page.evaluate((n) => window.bench.typeChars(n), KEYS)
      samples[mode].push(...s)
      await page.evaluate(() => window.bench.unmount())
    }
  }
  const bump = await page.evaluate(() => window.bench.bumpCost(300_000, 200))
  const stash = await page.evaluate((chars) => window.bench.stashCost(chars, 50), CHARS)

  const row = (name, s) => `${name.padEnd(34)} p50 ${fmt(quantile(s, 0.5)).padStart(11)}   p95 ${fmt(quantile(s, 0.95)).padStart(11)}   (${s.length} samples)`
  console.log(`editor typing, ${CHARS.toLocaleString('en')}-character chapter, ${ROUNDS} rounds × ${KEYS} keys`)
  console.log(row('bare writing surface', samples.bare))
  console.log(row('editor page (stash, counters, feed)', samples.page))
  console.log(row('  same, stash write left out', samples.pageNoStash))
  const ratio50 = quantile(samples.page, 0.5) / quantile(samples.bare, 0.5)
  const ratio95 = quantile(samples.page, 0.95) / quantile(samples.bare, 0.95)
  console.log(`page / bare: p50 ×${ratio50.toFixed(2)}, p95 ×${ratio95.toFixed(2)} (goal p95 ≤ ×2) ${ratio95 <= 2 ? 'met' : 'NOT met'}`)
  console.log(row('bumpFromText, 300k, one more char', bump.grow))
  console.log(row('bumpFromText, 300k, first sight', bump.firstSight))
  console.log(`bumpFromText goal ≤ 1 ms per call: ${quantile(bump.grow, 0.95) <= 1 ? 'met' : 'NOT met'} (p95 of the typing case)`)
  console.log(row(`stash write, ${CHARS / 1000}k`, stash))
} finally {
  await browser.close()
  server.close()
}
