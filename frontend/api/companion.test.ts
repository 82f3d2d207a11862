import { describe, expect, it } from 'vitest'
import { readCompanionStream, type CompanionStreamEvent } from './companion'

const enc = new TextEncoder()

/** A response whose body arrives in the given byte chunks (strings are encoded; a split may fall anywhere). */
function streamed(chunks: (string | Uint8Array)[], status = 200): Response {
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      for (const c of chunks) controller.enqueue(typeof c === 'string' ? enc.encode(c) : c)
      controller.close()
    },
  })
  return new Response(body, { status })
}

const bytes = enc.encode('data: {"delta":"团子"}\n\n')
const cutInChar = bytes.indexOf(0xe5) + 1

async function collect(response: Response): Promise<CompanionStreamEvent[]> {
  const out: CompanionStreamEvent[] = []
  await readCompanionStream(response, (e) => out.push(e))
  return out
}

describe('readCompanionStream', () => {
  it.each<[string, Response, CompanionStreamEvent[]]>([
    ['a character split across chunks', streamed([bytes.slice(0, cutInChar), bytes.slice(cutInChar)]), [{ delta: '团子' }]],
    ['a blank line split across chunks', streamed(['data: {"delta":"a"}\n', '\ndata: {"delta":"b"}\n\n']), [{ delta: 'a' }, { delta: 'b' }]],
    ['non-JSON and empty payloads skipped', streamed(['data: {oops\n\ndata:\n\ndata: {"delta":"x"}\n\n']), [{ delta: 'x' }]],
    ['blocks not starting with data: skipped', streamed([': ping\n\nevent: x\n\ndata: {"delta":"y"}\n\n']), [{ delta: 'y' }]],
    [
      'nothing after done',
      streamed(['data: {"delta":"a"}\n\ndata: {"done":true,"message_id":7}\n\ndata: {"delta":"late"}\n\n']),
      [{ delta: 'a' }, { done: true, message_id: 7 }],
    ],
    ['nothing after error', streamed(['data: {"error":"坏了"}\n\ndata: {"delta":"late"}\n\n']), [{ error: '坏了' }]],
    ['the [DONE] marker is skipped', streamed(['data: {"delta":"a"}\n\ndata: [DONE]\n\n']), [{ delta: 'a' }]],
    ['an end without done keeps what came', streamed(['data: {"delta":"a"}\n\ndata: {"delta":"b"}']), [{ delta: 'a' }]],
    [
      'a failure with a message',
      new Response(JSON.stringify({ message: '今天聊够了' }), { status: 402 }),
      [{ error: '今天聊够了' }],
    ],
    ['a failure without a message', new Response('<html>', { status: 502 }), [{ error: '服务暂时出错（502），请稍后再试' }]],
    ['no body', new Response(null, { status: 200 }), [{ error: '服务没有返回内容' }]],
  ])('%s', async (_name, response, expected) => {
    expect(await collect(response)).toEqual(expected)
  })
})
