// Broadcast fan-out on loopback: N pusher-protocol subscribers on one channel of inkden-local, events published
// at a fixed rate; delivery latency (publish request sent → event received, per subscriber). The reference is the
// same harness against a minimal fan-out server (reference-server.mjs, the `ws` package in its own process) in the
// same run, so the ratio isolates our server from the harness and the machine. A bare echo round trip is printed
// too, as the floor of one WebSocket message on this machine.
//
//   node bench/broadcast/run.mjs [--subscribers 500] [--rate 10] [--seconds 10]
import { readFileSync } from 'node:fs'
import { join, dirname } from 'node:path'
import { spawn } from 'node:child_process'
import { fileURLToPath } from 'node:url'
import { performance } from 'node:perf_hooks'
import WebSocket, { WebSocketServer } from 'ws'
import { startService, repoRoot } from '../../e2e/lib/service.mjs'

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`)
  return i > 0 ? Number(process.argv[i + 1]) : fallback
}
const SUBSCRIBERS = arg('subscribers', 500)
const RATE = arg('rate', 10)
const SECONDS = arg('seconds', 10)
const CHANNEL = 'bench'

const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))]
const summary = (xs) => {
  const s = [...xs].sort((a, b) => a - b)
  return { n: s.length, p50: pct(s, 50), p95: pct(s, 95), p99: pct(s, 99), max: s[s.length - 1] }
}
const fmt = (x) => `${x.toFixed(2)} ms`
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

async function echoReference(samples) {
  const server = new WebSocketServer({ host: '127.0.0.1', port: 0 })
  await new Promise((r) => server.on('listening', r))
  server.on('connection', (ws) => ws.on('message', (m) => ws.send(m)))
  const ws = new WebSocket(`ws://127.0.0.1:${server.address().port}`)
  await new Promise((r) => ws.on('open', r))
  const rtts = []
  for (let i = 0; i < samples; i++) {
    const t0 = performance.now()
    await new Promise((resolve) => {
      ws.once('message', resolve)
      ws.send(JSON.stringify({ event: 'echo', data: { i } }))
    })
    rtts.push(performance.now() - t0)
    await sleep(1000 / RATE / 4)
  }
  ws.close()
  server.close()
  return summary(rtts)
}

async function subscribe(port, key) {
  const ws = new WebSocket(`ws://127.0.0.1:${port}/app/${key}?protocol=7&client=bench&version=1`)
  const state = { ws, ready: null, onEvent: null }
  state.ready = new Promise((resolve, reject) => {
    ws.on('error', reject)
    ws.on('message', (raw) => {
      const msg = JSON.parse(raw.toString())
      if (msg.event === 'pusher:connection_established') {
        ws.send(JSON.stringify({ event: 'pusher:subscribe', data: { channel: CHANNEL } }))
      } else if (msg.event === 'pusher_internal:subscription_succeeded') {
        resolve()
      } else if (msg.event === 'tick') {
        state.onEvent?.(JSON.parse(msg.data))
      }
    })
  })
  return state
}

async function startReference() {
  const child = spawn(process.execPath, [join(dirname(fileURLToPath(import.meta.url)), 'reference-server.mjs')], {
    stdio: ['ignore', 'pipe', 'inherit'],
  })
  const port = await new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      const m = /listening (\d+)/.exec(d.toString())
      if (m) resolve(Number(m[1]))
    })
    child.on('exit', (code) => reject(new Error(`reference server exited ${code}`)))
  })
  return { child, port }
}

async function fanOut(port, baseUrl, key) {
  const subs = []
  for (let i = 0; i < SUBSCRIBERS; i++) subs.push(await subscribe(port, key))
  await Promise.all(subs.map((s) => s.ready))

  const sentAt = new Map()
  const latencies = []
  let received = 0
  for (const s of subs) {
    s.onEvent = ({ seq }) => {
      latencies.push(performance.now() - sentAt.get(seq))
      received++
    }
  }
  const total = RATE * SECONDS
  for (let seq = 0; seq < total; seq++) {
    const started = performance.now()
    sentAt.set(seq, started)
    const res = await fetch(`${baseUrl}/api/dev/publish`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ channel: CHANNEL, event: 'tick', data: { seq } }),
    })
    const body = await res.json()
    if (body.data.subscribers !== SUBSCRIBERS) throw new Error(`published to ${body.data.subscribers}`)
    await sleep(Math.max(0, 1000 / RATE - (performance.now() - started)))
  }
  await sleep(500)
  for (const s of subs) s.ws.close()

  return { delivery: summary(latencies), received }
}

async function main() {
  const key = JSON.parse(readFileSync(join(repoRoot, 'config', 'local.json'), 'utf8')).broadcasting.key
  const service = await startService({ frontend: false, args: ['--test-hooks', '--quiet'] })
  try {
    const reference = await echoReference(RATE * SECONDS)

    const ours = await fanOut(service.port, service.baseUrl, key)
    const ref = await startReference()
    let theirs
    try {
      theirs = await fanOut(ref.port, `http://127.0.0.1:${ref.port}`, key)
    } finally {
      ref.child.kill()
    }

    const delivery = ours.delivery
    const received = ours.received
    const total = RATE * SECONDS
    console.log(`broadcast fan-out: ${SUBSCRIBERS} subscribers, ${RATE} events/s for ${SECONDS} s`)
    console.log(`  deliveries        ${received} of ${total * SUBSCRIBERS}`)
    console.log(`  delivery latency  p50 ${fmt(delivery.p50)}  p95 ${fmt(delivery.p95)}  p99 ${fmt(delivery.p99)}  max ${fmt(delivery.max)}`)
    console.log(`  reference server  p50 ${fmt(theirs.delivery.p50)}  p95 ${fmt(theirs.delivery.p95)}  p99 ${fmt(theirs.delivery.p99)}  (ws fan-out, ${theirs.received} deliveries)`)
    console.log(`  ratio p95         ${(delivery.p95 / theirs.delivery.p95).toFixed(2)}x the reference server (goal ≤ 1.5x)`)
    console.log(`  echo floor        p50 ${fmt(reference.p50)}  p95 ${fmt(reference.p95)}  p99 ${fmt(reference.p99)}`)
    console.log(`  goal p95 < 6 ms:  ${delivery.p95 < 6 ? 'met' : 'not met'}`)
  } finally {
    await service.stop()
  }
}

main().catch((e) => {
  console.error(e)
  process.exit(1)
})
