import { describe, expect, it } from 'vitest'
import { http, HttpResponse } from 'msw'
import { at, ok, useMockService } from '@/test/msw'
import {
  CONSISTENCY_TIMEOUT_MS,
  applyScene,
  askChapterStream,
  consistencyCheck,
  continueChapterStream,
  inlineEdit,
  listAiScenes,
  polishText,
} from './chapterAi'

const server = useMockService()
const n = '/api/mobile/notebook'

function sse(lines: string[]): Response {
  return new HttpResponse(lines.map((l) => `data: ${l}\n\n`).join(''), { headers: { 'Content-Type': 'text/event-stream' } })
}

describe('envelope failures', () => {
  const calls: [string, string, () => Promise<unknown>, string][] = [
    ['inlineEdit', `${n}/chapters/1/inline-edit`, () => inlineEdit(1, 'p', 's', 'c'), 'AI 处理失败'],
    ['listAiScenes', `${n}/ai-scenes`, () => listAiScenes(), '加载场景模板失败'],
    ['applyScene', `${n}/chapters/1/scene-apply`, () => applyScene(1, 'battle', '', ''), 'AI 处理失败'],
    ['polishText', `${n}/polish`, () => polishText('字'), '润色失败'],
    ['consistencyCheck', `${n}/chapters/1/consistency-check`, () => consistencyCheck(1), '检文失败'],
  ]
  it.each(calls)('%s fails on a code other than 200, with the message or its fallback', async (_name, path, run, fallback) => {
    server.use(http.all(at(path), () => HttpResponse.json({ code: 500, message: '模型忙' })))
    await expect(run()).rejects.toThrow('模型忙')
    server.use(http.all(at(path), () => HttpResponse.json({ code: 429 })))
    await expect(run()).rejects.toThrow(fallback)
  })

  it('reads answers without a code, with defaults for missing fields', async () => {
    let polishBody: unknown
    server.use(
      http.get(at(`${n}/ai-scenes`), () => ok({})),
      http.post(at(`${n}/polish`), async ({ request }) => {
        polishBody = await request.json()
        return HttpResponse.json({ code: 200, data: { polished: '润好了' } })
      }),
      http.post(at(`${n}/chapters/1/consistency-check`), () => ok({ chapters_count: 2 })),
    )
    await expect(listAiScenes()).resolves.toEqual({ items: [], categories: [] })
    await expect(polishText('字')).resolves.toBe('润好了')
    expect(polishBody).toEqual({ content: '字', style: 'natural' })
    await expect(consistencyCheck(1)).resolves.toEqual({ chapters_count: 2, message: undefined, issues: [] })
    expect(CONSISTENCY_TIMEOUT_MS).toBe(120_000)
  })
})

describe('streamed calls', () => {
  it('continuation hands on non-empty chunks and sends style only when given', async () => {
    const bodies: unknown[] = []
    server.use(
      http.post(at(`${n}/chapters/4/continue`), async ({ request }) => {
        bodies.push(await request.json())
        return sse(['{"type":"start"}', '{"type":"chunk","content":"雨"}', '{"type":"chunk","content":""}', '{"type":"chunk","content":"停"}', '{"type":"done"}', '[DONE]'])
      }),
    )
    const pieces: string[] = []
    await continueChapterStream(4, '前文', 200, (p) => pieces.push(p))
    await continueChapterStream(4, '前文', 200, () => {}, { style: 'concise' })
    expect(pieces).toEqual(['雨', '停'])
    expect(bodies).toEqual([{ cursor_text: '前文', length: 200 }, { cursor_text: '前文', length: 200, style: 'concise' }])
  })

  it.each([
    ['an error event fails with its message', ['{"type":"chunk","content":"半"}', '{"type":"error","message":"这一章还是空的，先写点内容再问吧"}'], '这一章还是空的，先写点内容再问吧'],
    ['a 500 fails with the transport text', null, 'SSE HTTP 500'],
  ])('%s', async (_label, lines, text) => {
    server.use(
      http.post(at(`${n}/chapters/4/continue`), () => (lines ? sse(lines) : HttpResponse.json({}, { status: 500 }))),
    )
    await expect(continueChapterStream(4, 'x', 200, () => {})).rejects.toThrow(text)
  })

  it('a question carries the conversation id of "done", else that of "start"', async () => {
    server.use(http.post(at(`${n}/chapters/4/ask`), () => sse(['{"type":"start","conversation_id":7}', '{"type":"done","conversation_id":9}'])))
    await expect(askChapterStream(4, '?', () => {})).resolves.toEqual({ conversationId: 9 })
    server.use(http.post(at(`${n}/chapters/4/ask`), () => sse(['{"type":"start","conversation_id":7}', '{"type":"chunk","content":"答"}'])))
    await expect(askChapterStream(4, '?', () => {})).resolves.toEqual({ conversationId: 7 })
  })
})
