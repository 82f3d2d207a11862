// The reference for the fan-out benchmark: a minimal Pusher-protocol fan-out server built on the `ws` package.
// It speaks only what the harness uses (connection_established, subscribe, subscription_succeeded) and publishes
// through `POST /api/dev/publish` like inkden-local's test hook, encoding each event once and sending the same
// frame to every subscriber. Run in its own process so the harness's clients and the server do not share an
// event loop, just as with inkden-local. Prints "listening {port}" when ready.
import { createServer } from 'node:http'
import { WebSocketServer } from 'ws'

const channels = new Map()
let nextSocket = 1

const http = createServer((req, res) => {
  if (req.method !== 'POST' || req.url !== '/api/dev/publish') {
    res.writeHead(404).end()
    return
  }
  const chunks = []
  req.on('data', (c) => chunks.push(c))
  req.on('end', () => {
    const { channel, event, data } = JSON.parse(Buffer.concat(chunks).toString())
    const subscribers = channels.get(channel) ?? new Set()
    const frame = JSON.stringify({ event, channel, data: JSON.stringify(data) })
    for (const ws of subscribers) ws.send(frame)
    res.writeHead(200, { 'Content-Type': 'application/json' })
    res.end(JSON.stringify({ data: { subscribers: subscribers.size }, message: 'ok' }))
  })
})

const wss = new WebSocketServer({ server: http })
wss.on('connection', (ws) => {
  const socketId = `${nextSocket++}.${Math.floor(Math.random() * 1e6)}`
  const mine = new Set()
  ws.send(JSON.stringify({ event: 'pusher:connection_established', data: JSON.stringify({ socket_id: socketId, activity_timeout: 120 }) }))
  ws.on('message', (raw) => {
    let msg
    try {
      msg = JSON.parse(raw.toString())
    } catch {
      return
    }
    if (msg.event === 'pusher:subscribe' && typeof msg.data?.channel === 'string') {
      const name = msg.data.channel
      if (!channels.has(name)) channels.set(name, new Set())
      channels.get(name).add(ws)
      mine.add(name)
      ws.send(JSON.stringify({ event: 'pusher_internal:subscription_succeeded', channel: name, data: '{}' }))
    }
  })
  ws.on('close', () => {
    for (const name of mine) channels.get(name)?.delete(ws)
  })
})

http.listen(0, '127.0.0.1', () => console.log(`listening ${http.address().port}`))
