import { describe, expect, it } from 'vitest'
import { http, HttpResponse } from 'msw'
import { at, useMockService } from '@/test/msw'
import { STORAGE_KEYS } from './storageKeys'
import { SseParser, postEventStream, type StreamEvent } from './sse'

const server = useMockService()
const enc = new TextEncoder()

/** Splits the bytes of `text` at the given byte offsets. */
function splitBytes(text: string, cuts: number[]): Uint8Array[] {
  const bytes = enc.encode(text)
  const out: Uint8Array[] = []
  let prev = 0
  for (const c of [...cuts, bytes.length]) {
    out.push(bytes.slice(prev, c))
    prev = c
  }
  return out
}

function parseAll(chunks: Uint8Array[]): { events: StreamEvent[]; finished: boolean } {
  const events: StreamEvent[] = []
  const p = new SseParser((e) => {
    events.push(e)
  })
  let finished = false
  for (const c of chunks) finished = p.push(c) || finished
  return { events, finished }
}

describe('SseParser', () => {
  const body = 'data: {"type":"chunk","content":"墨巢"}\n\ndata: [DONE]\n\n'
  const inHan = enc.encode('data: {"type":"chunk","content":"').length + 1 // inside the 3-byte "墨"

  it.each([
    ['one read', [] as number[]],
    ['split inside a UTF-8 character', [inHan]],
    ['split inside "data: "', [3]],
    ['split before the line feed', [body.indexOf('\n')]],
    ['one byte per read', Array.from({ length: enc.encode(body).length - 1 }, (_, i) => i + 1)],
  ])('reads the same events whatever the reads (%s)', (_label, cuts) => {
    const { events, finished } = parseAll(splitBytes(body, cuts))
    expect(events).toEqual([{ type: 'chunk', content: '墨巢' }])
    expect(finished).toBe(true)
  })

  it.each([
    ['CRLF line ends', 'data: {"type":"chunk","content":"a"}\r\n\r\n', [{ type: 'chunk', content: 'a' }]],
    ['comments, other fields and junk skipped', ': ping\nevent: x\nid: 3\ngarbage\n\ndata: {"type":"start"}\n', [{ type: 'start' }]],
    ['unparsable JSON skipped', 'data: {oops\ndata: "text"\ndata: [1]\ndata: {"type":"done"}\n', [{ type: 'done' }]],
    ['an error event handed on', 'data: {"type":"error","message":"坏了"}\n', [{ type: 'error', message: '坏了' }]],
    ['a line without its line feed does not count', 'data: {"type":"chunk","content":"a"}', []],
    ['nothing after [DONE]', 'data: [DONE]\ndata: {"type":"chunk","content":"late"}\n', []],
  ])('%s', (_label, text, expected) => {
    expect(parseAll([enc.encode(text)]).events).toEqual(expected)
  })

  it('stops when the handler asks', () => {
    const seen: StreamEvent[] = []
    const p = new SseParser((e) => {
      seen.push(e)
      return e.type === 'done'
    })
    expect(p.push(enc.encode('data: {"type":"done"}\ndata: {"type":"chunk","content":"x"}\n'))).toBe(true)
    expect(seen).toEqual([{ type: 'done' }])
  })
})

/** A streamed response whose body arrives as the given reads. */
function streamed(chunks: Uint8Array[]): Response {
  const stream = new ReadableStream<Uint8Array>({
    start(controller) {
      for (const c of chunks) controller.enqueue(c)
      controller.close()
    },
  })
  return new HttpResponse(stream, { headers: { 'Content-Type': 'text/event-stream' } })
}

describe('postEventStream', () => {
  it('posts JSON with the stream headers and the stored token, and reads every event', async () => {
    localStorage.setItem(STORAGE_KEYS.token, 'tok-1')
    let seen: { headers: Headers; body: unknown } | null = null
    server.use(
      http.post(at('/api/x/stream'), async ({ request }) => {
        seen = { headers: request.headers, body: await request.json() }
        return streamed(splitBytes('data: {"type":"chunk","content":"一"}\n\ndata: {"type":"chunk","content":"二"}\n\n', [10, 40]))
      }),
    )
    const events: StreamEvent[] = []
    await postEventStream('/api/x/stream', { length: 200 }, (e) => {
      events.push(e)
    })
    localStorage.removeItem(STORAGE_KEYS.token)
    expect(events.map((e) => e.content)).toEqual(['一', '二']) // the end of the body ends the stream
    expect(seen!.body).toEqual({ length: 200 })
    expect(seen!.headers.get('accept')).toBe('text/event-stream')
    expect(seen!.headers.get('content-type')).toBe('application/json')
    expect(seen!.headers.get('authorization')).toBe('Bearer tok-1')
  })

  it('fails with the status of an unsuccessful answer and keeps the sign-in', async () => {
    localStorage.setItem(STORAGE_KEYS.token, 'tok-2')
    server.use(http.post(at('/api/x/stream'), () => HttpResponse.json({ message: 'no' }, { status: 500 })))
    await expect(postEventStream('/api/x/stream', {}, () => {})).rejects.toThrow('SSE HTTP 500')
    server.use(http.post(at('/api/x/stream'), () => HttpResponse.json({ message: 'no' }, { status: 401 })))
    await expect(postEventStream('/api/x/stream', {}, () => {})).rejects.toThrow('SSE HTTP 401')
    expect(localStorage.getItem(STORAGE_KEYS.token)).toBe('tok-2')
    localStorage.removeItem(STORAGE_KEYS.token)
  })

  it('fails when the answer has no readable body', async () => {
    const fetchImpl = (async () => new Response(null, { status: 200 })) as typeof fetch
    await expect(postEventStream('/x', {}, () => {}, { fetchImpl })).rejects.toThrow('Response body not readable')
  })

  it('rejects when aborted mid-stream and hands on nothing afterwards', async () => {
    let push: ((text: string) => void) | null = null
    const stream = new ReadableStream<Uint8Array>({
      start(controller) {
        push = (t) => {
          try {
            controller.enqueue(enc.encode(t))
          } catch {
            /* the reader cancelled the body */
          }
        }
      },
    })
    // A body that never errors by itself: the abort alone must end the read.
    const fetchImpl = (async () => new Response(stream, { status: 200 })) as typeof fetch
    const ctrl = new AbortController()
    const events: StreamEvent[] = []
    const run = postEventStream('/x', {}, (e) => void events.push(e), { signal: ctrl.signal, fetchImpl })
    await new Promise((r) => setTimeout(r, 0))
    push!('data: {"type":"chunk","content":"a"}\n')
    await new Promise((r) => setTimeout(r, 0))
    ctrl.abort()
    push!('data: {"type":"chunk","content":"late"}\n')
    const err = await run.catch((e) => e)
    expect(err?.name).toBe('AbortError')
    expect(events).toEqual([{ type: 'chunk', content: 'a' }])
  })
})
