import { describe, expect, it } from 'vitest'
import { readCharacterStream, type CharacterStreamEvent } from './characterChat'

const enc = new TextEncoder()

function streamed(chunks: (string | Uint8Array)[], status = 200): Response {
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      for (const c of chunks) controller.enqueue(typeof c === 'string' ? enc.encode(c) : c)
      controller.close()
    },
  })
  return new Response(body, { status })
}

const frame = enc.encode('data: {"type":"delta","delta":"我是"}\n\n')
const cut = frame.indexOf(0xe6) + 2

async function collect(response: Response): Promise<CharacterStreamEvent[]> {
  const out: CharacterStreamEvent[] = []
  await readCharacterStream(response, (e) => out.push(e))
  return out
}

describe('readCharacterStream', () => {
  it.each<[string, Response, CharacterStreamEvent[]]>([
    ['a character split across chunks', streamed([frame.slice(0, cut), frame.slice(cut)]), [{ type: 'delta', delta: '我是' }]],
    [
      'a blank line split across chunks',
      streamed(['data: {"type":"emotion","emotion":"开心"}\n', '\ndata: {"type":"delta","delta":"b"}\n\n']),
      [
        { type: 'emotion', emotion: '开心' },
        { type: 'delta', delta: 'b' },
      ],
    ],
    [
      'every data line of a block',
      streamed(['data: {"type":"delta","delta":"a"}\ndata: {"type":"delta","delta":"b"}\n\n']),
      [
        { type: 'delta', delta: 'a' },
        { type: 'delta', delta: 'b' },
      ],
    ],
    [
      'non-JSON skipped without ending the stream',
      streamed(['data: {nope\n\ndata: {"type":"delta","delta":"c"}\n\n']),
      [{ type: 'delta', delta: 'c' }],
    ],
    [
      '[DONE] ends the stream',
      streamed(['data: {"type":"delta","delta":"a"}\n\ndata: [DONE]\n\ndata: {"type":"delta","delta":"late"}\n\n']),
      [{ type: 'delta', delta: 'a' }],
    ],
    [
      'events after done are still read until [DONE]',
      streamed(['data: {"type":"done","message_id":3,"content":"x"}\n\ndata: {"type":"emotion","emotion":"平静"}\n\n']),
      [
        { type: 'done', message_id: 3, content: 'x' },
        { type: 'emotion', emotion: '平静' },
      ],
    ],
  ])('%s', async (_name, response, expected) => {
    expect(await collect(response)).toEqual(expected)
  })

  it.each([
    ['a failure with a message', new Response(JSON.stringify({ message: '会话不存在' }), { status: 404 }), '会话不存在'],
    ['a failure without a message', new Response('oops', { status: 500 }), '服务暂时出错（500），请稍后再试'],
    ['no body', new Response(null, { status: 200 }), '流响应体为空'],
  ])('%s', async (_name, response, message) => {
    await expect(collect(response)).rejects.toThrow(message)
  })

  it('releases the reader when a handler throws', async () => {
    const response = streamed(['data: {"type":"delta","delta":"a"}\n\n'])
    await expect(
      readCharacterStream(response, () => {
        throw new Error('boom')
      }),
    ).rejects.toThrow('boom')
    expect(response.body!.locked).toBe(false)
  })
})
