// Streaming transport for the service's generated text: a POST answered with `text/event-stream`, read as it
// arrives. It bypasses the shared client on purpose: axios buffers the whole body, and a refused token on a
// stream must not end the sign-in the way the client's 401 handling does.
import { responseError } from './errors'
import { serviceBaseUrl, storedToken } from './http'

/** One event of a streamed answer. */
export interface StreamEvent {
  type?: string
  content?: string
  message?: string
  conversation_id?: number
  [key: string]: unknown
}

/** Return true from the handler to stop reading (the rest of the body is cancelled). */
export type StreamEventHandler = (event: StreamEvent) => boolean | void

/**
 * Turns the bytes of an event-stream body into events. Bytes are decoded with one streaming decoder, so a
 * character split between two reads is kept whole; a line counts only once its line feed has arrived.
 */
export class SseParser {
  private readonly decoder = new TextDecoder('utf-8')
  private buffer = ''
  /** Set once "[DONE]" is read; later bytes are ignored. */
  finished = false

  constructor(private readonly onEvent: (event: StreamEvent) => boolean | void) {}

  /** Feeds one read; returns true when the stream is over ("[DONE]" or the handler asked to stop). */
  push(bytes: Uint8Array): boolean {
    if (this.finished) return true
    this.buffer += this.decoder.decode(bytes, { stream: true })
    let nl: number
    while (!this.finished && (nl = this.buffer.indexOf('\n')) >= 0) {
      const line = this.buffer.slice(0, nl).trim()
      this.buffer = this.buffer.slice(nl + 1)
      this.line(line)
    }
    return this.finished
  }

  private line(line: string): void {
    if (!line || !line.startsWith('data: ')) return
    const payload = line.slice(6)
    if (payload === '[DONE]') {
      this.finished = true
      return
    }
    let event: unknown
    try {
      event = JSON.parse(payload)
    } catch {
      return // a payload that does not parse is skipped
    }
    if (!event || typeof event !== 'object' || Array.isArray(event)) return
    if (this.onEvent(event as StreamEvent) === true) this.finished = true
  }
}

export interface SseRequestOptions {
  signal?: AbortSignal
  /** For tests; the global fetch otherwise. */
  fetchImpl?: typeof fetch
}

/**
 * POSTs `body` as JSON to the service path and hands each event to `onEvent` until "[DONE]", the handler's stop
 * or the end of the body. Fails with "SSE HTTP {status}" for an unsuccessful answer (carrying the status and the
 * body's `message`, which is what the writer reads) and "Response body not readable" without a body; an abort
 * rejects with the signal's AbortError.
 */
export async function postEventStream(
  path: string,
  body: unknown,
  onEvent: StreamEventHandler,
  options: SseRequestOptions = {},
): Promise<void> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json', Accept: 'text/event-stream' }
  const token = storedToken()
  if (token) headers.Authorization = `Bearer ${token}`
  const doFetch = options.fetchImpl ?? fetch
  const res = await doFetch(serviceBaseUrl() + path, {
    method: 'POST',
    headers,
    body: JSON.stringify(body ?? {}),
    signal: options.signal,
  })
  if (!res.ok) throw await responseError(res, `SSE HTTP ${res.status}`)
  const reader = res.body?.getReader()
  if (!reader) throw new Error('Response body not readable')
  const parser = new SseParser(onEvent)
  const signal = options.signal
  // An abort ends the read at once even where the body does not error by itself; nothing read after it is handed on.
  const onAbort = () => void reader.cancel().catch(() => {})
  signal?.addEventListener('abort', onAbort)
  try {
    for (;;) {
      if (signal?.aborted) break
      const { done, value } = await reader.read()
      if (done || signal?.aborted) break
      if (value && parser.push(value)) break
    }
  } finally {
    signal?.removeEventListener('abort', onAbort)
    // Stops the transfer when we quit early; a no-op once the body is fully read.
    void reader.cancel().catch(() => {})
  }
  if (signal?.aborted) throw abortError(signal)
}

function abortError(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException('The operation was aborted.', 'AbortError')
}
