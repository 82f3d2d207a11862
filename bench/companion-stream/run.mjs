#!/usr/bin/env node
// Streaming render benchmark of the companion page: a 6 000-character reply arrives in 2-character deltas at pace
// 0 from a fresh local service, and the page's main-thread time for the whole stream is divided per delta; beside it,
// the time to render the same final text once (opening the conversation again). A page that redrew the whole reply
// per delta would pay about half the single render per delta; the finished blocks of this page are rendered once.
// Prints figures only; it never passes or fails.
//
//   node bench/companion-stream/run.mjs [--chars 6000] [--delta 2] [--rounds 3]
//
// Needs the built interface (npm run build) and service (build/service/inkden-local).
import { startService } from '../../e2e/lib/service.mjs'
import { call } from '../../e2e/lib/call.mjs'
import { launchBrowser, newContext } from '../../e2e/lib/browser.mjs'

const DEMO = { username: '13800138000', password: 'inkden-demo-2024' }

function parseArgs(argv) {
  const opts = { chars: 6000, delta: 2, rounds: 3 }
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--chars') opts.chars = Number(argv[++i])
    else if (argv[i] === '--delta') opts.delta = Number(argv[++i])
    else if (argv[i] === '--rounds') opts.rounds = Number(argv[++i])
  }
  return opts
}

async function taskMs(cdp) {
  const { metrics } = await cdp.send('Performance.getMetrics')
  return metrics.find((m) => m.name === 'TaskDuration').value * 1000
}

const opts = parseArgs(process.argv.slice(2))
const svc = await startService({ args: ['--ai-pace-ms', '0', '--test-hooks', '--quiet'] })
const browser = await launchBrowser()
try {
  const auth = await call(svc, null, 'POST', '/api/v1/authorizations', DEMO)
  const token = auth.access_token
  const user = await call(svc, token, 'GET', '/api/v1/user')
  const context = await newContext(browser, svc.baseUrl)
  await context.addInitScript(
    ([t, u]) => {
      localStorage.setItem('inkden_token', t)
      localStorage.setItem('inkden_user', u)
      localStorage.setItem('inkden_invite_banner_shown', '1')
    },
    [token, JSON.stringify(user)],
  )
  const page = await context.newPage()
  const cdp = await context.newCDPSession(page)
  await cdp.send('Performance.enable')
  const other = (await call(svc, token, 'POST', '/api/mobile/ai-bot/conversations')).conversation
  await page.goto(`${svc.baseUrl}/#/ai-bot`)
  await page.locator('[data-test="conversation-row"]').first().waitFor()

  const rows = []
  for (let round = 1; round <= opts.rounds; round++) {
    await page.locator('[data-test="new-conversation"]').click()
    await page.getByText('嘿，我是团子。').waitFor()
    await call(svc, token, 'POST', '/api/dev/ai-fault', { reply_chars: opts.chars, delta_chars: opts.delta })
    const input = page.locator('[data-test="composer"] textarea')
    await input.fill(`第 ${round} 轮`)
    const before = await taskMs(cdp)
    await input.press('Control+Enter')
    await page.waitForFunction(
      () => document.querySelectorAll('[data-test="message"]').length === 2 && !document.querySelector('[data-test="streaming-reply"]'),
      null,
      { timeout: 120000 },
    )
    const streamMs = (await taskMs(cdp)) - before
    const deltas = Math.ceil(opts.chars / opts.delta)

    // The same final text rendered once: away to another conversation and back.
    await page.locator('[data-test="conversation-row"]').filter({ hasText: other.title }).last().click()
    await page.getByText('嘿，我是团子。').waitFor()
    const beforeOnce = await taskMs(cdp)
    await page.locator('[data-test="conversation-row"]').filter({ hasText: `第 ${round} 轮` }).click()
    await page.locator('[data-test="message"]').nth(1).waitFor()
    const onceMs = (await taskMs(cdp)) - beforeOnce
    rows.push({ round, deltas, streamMs, perDeltaMs: streamMs / deltas, onceMs })
  }
  console.log(`companion stream: ${opts.chars} characters in ${opts.delta}-character deltas, pace 0`)
  console.log('round  deltas  stream ms  per delta ms  final once ms  per delta / once')
  for (const r of rows)
    console.log(
      `${String(r.round).padStart(5)}  ${String(r.deltas).padStart(6)}  ${r.streamMs.toFixed(1).padStart(9)}  ` +
        `${r.perDeltaMs.toFixed(3).padStart(12)}  ${r.onceMs.toFixed(1).padStart(13)}  ${(r.perDeltaMs / r.onceMs).toFixed(3).padStart(16)}`,
    )
} finally {
  await browser.close()
  await svc.stop()
}
