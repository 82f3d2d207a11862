// The chapter AI panel against a mock service: the thread it loads and streams, and what the agent sends.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { http, HttpResponse } from 'msw'
import { toast } from '@/core/feedback'
import { at, ok, useMockService } from '@/test/msw'
import AiTab from './AiTab.vue'

const server = useMockService()
const n = '/api/mobile/notebook'
let wrapper: VueWrapper | undefined

function sse(events: object[]): Response {
  return new HttpResponse(events.map((e) => `data: ${JSON.stringify(e)}\n\n`).join(''), {
    headers: { 'Content-Type': 'text/event-stream' },
  })
}

beforeEach(() => {
  vi.spyOn(toast, 'error').mockImplementation(() => ({}) as never)
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

async function settle() {
  for (let i = 0; i < 4; i++) {
    await flushPromises()
    await new Promise((r) => setTimeout(r, 0))
  }
}

const button = (w: VueWrapper, text: string) => {
  const b = w.findAll('button').find((x) => x.text() === text)
  if (!b) throw new Error(`no button ${text}`)
  return b
}

describe('AiTab ask', () => {
  it('loads the chapter thread, streams an answer into it and reloads on another chapter', async () => {
    server.use(
      http.get(at(`${n}/chapters/4/ai-history`), () =>
        ok({ conversation_id: 1, messages: [{ role: 'user', content: '旧问题' }, { role: 'assistant', content: '旧回答' }] }),
      ),
      http.get(at(`${n}/chapters/5/ai-history`), () => ok({ messages: [] })),
      http.post(at(`${n}/chapters/4/ask`), async ({ request }) => {
        expect(await request.json()).toEqual({ question: '伏笔有哪些？' })
        return sse([{ type: 'start' }, { type: 'chunk', content: '两处' }, { type: 'chunk', content: '伏笔。' }, { type: 'done' }])
      }),
    )
    wrapper = mount(AiTab, { props: { chapterId: 4, aiContext: '' }, attachTo: document.body })
    await settle()
    const messages = () => wrapper!.findAll('.dk-msg').map((m) => m.text())
    expect(messages()).toEqual(['旧问题', '旧回答'])

    await wrapper.find('textarea').setValue('  伏笔有哪些？ ')
    await wrapper.find('textarea').trigger('keydown', { key: 'Enter', ctrlKey: true })
    await settle()
    expect(messages()).toEqual(['旧问题', '旧回答', '伏笔有哪些？', '两处伏笔。'])
    expect((wrapper.find('textarea').element as HTMLTextAreaElement).value).toBe('')

    await wrapper.setProps({ chapterId: 5 })
    await settle()
    expect(messages()).toEqual([])
    expect(wrapper.text()).toContain('基于这一章 + 全书相关片段回答')
  })

  it('shows a failed answer in the thread and as a toast', async () => {
    server.use(
      http.get(at(`${n}/chapters/4/ai-history`), () => HttpResponse.json({ message: 'x' }, { status: 500 })),
      http.post(at(`${n}/chapters/4/ask`), () => sse([{ type: 'error', message: '模型忙' }])),
    )
    wrapper = mount(AiTab, { props: { chapterId: 4, aiContext: '' }, attachTo: document.body })
    await settle()
    await button(wrapper, '可以怎么改进？').trigger('click')
    await settle()
    expect(wrapper.findAll('.dk-msg').map((m) => m.text())).toEqual(['可以怎么改进？', '（错误：模型忙）'])
    expect(toast.error).toHaveBeenCalledWith('AI 出错：模型忙')
  })
})

describe('AiTab agent', () => {
  it('sends the last 3,000 characters of context and accepted segments, the goal as style, and inserts what is accepted', async () => {
    const bodies: Record<string, unknown>[] = []
    const segments = ['乙'.repeat(800), '丙'.repeat(800), '丁'.repeat(10)]
    server.use(
      http.get(at(`${n}/chapters/4/ai-history`), () => ok({ messages: [] })),
      http.post(at(`${n}/chapters/4/continue`), async ({ request }) => {
        bodies.push((await request.json()) as Record<string, unknown>)
        return sse([{ type: 'chunk', content: segments[bodies.length - 1] }, { type: 'done' }])
      }),
    )
    const context = '甲'.repeat(2000)
    wrapper = mount(AiTab, { props: { chapterId: 4, aiContext: context }, attachTo: document.body })
    await settle()
    await button(wrapper, 'Agent').trigger('click')
    expect(button(wrapper, 'AI 推进一段').attributes('disabled')).toBeDefined()
    await wrapper.findAll('textarea')[1].setValue('  揭开阴谋  ')

    await button(wrapper, 'AI 推进一段').trigger('click')
    await settle()
    expect(bodies[0]).toEqual({ cursor_text: `${context}\n\n`, length: 500, style: '揭开阴谋' })
    await button(wrapper, '采纳并继续').trigger('click')
    await button(wrapper, 'AI 推进下一段').trigger('click')
    await settle()
    await button(wrapper, '采纳并继续').trigger('click')
    await button(wrapper, 'AI 推进下一段').trigger('click')
    await settle()
    const sent = bodies[2].cursor_text as string
    expect(sent).toHaveLength(3000)
    expect(sent).toBe(`${context}\n\n${segments[0]}\n\n${segments[1]}`.slice(-3000))
    expect(wrapper.emitted('insert-text')).toEqual([[segments[0]], [segments[1]]])

    // Rewriting drops the pending segment and asks again with the same context.
    await button(wrapper, '调方向重写').trigger('click')
    await settle()
    expect(bodies[3].cursor_text).toBe(sent)

    await button(wrapper, '重置 Agent').trigger('click')
    expect(wrapper.findAll('.dk-segment')).toHaveLength(0)
    expect((wrapper.findAll('textarea')[1].element as HTMLTextAreaElement).value).toBe('')
  })

  it('drops a failed segment with a toast', async () => {
    server.use(
      http.get(at(`${n}/chapters/4/ai-history`), () => ok({ messages: [] })),
      http.post(at(`${n}/chapters/4/continue`), () => sse([{ type: 'chunk', content: '半段' }, { type: 'error', message: '额度不足' }])),
    )
    wrapper = mount(AiTab, { props: { chapterId: 4, aiContext: '' }, attachTo: document.body })
    await settle()
    await button(wrapper, 'Agent').trigger('click')
    await wrapper.findAll('textarea')[1].setValue('目标')
    await button(wrapper, 'AI 推进一段').trigger('click')
    await settle()
    expect(toast.error).toHaveBeenCalledWith('Agent 推进失败：额度不足')
    expect(wrapper.findAll('.dk-segment')).toHaveLength(0)
    expect(button(wrapper, 'AI 推进一段').exists()).toBe(true)
  })
})

describe('AiTab streams belong to their chapter', () => {
  /** A stream that sends one piece and stays open until the client aborts its request; `closed` tells when. */
  function openStream(piece: string) {
    const state = { closed: false }
    const response = ({ request }: { request: Request }) => {
      request.signal.addEventListener('abort', () => (state.closed = true))
      const body = new ReadableStream<Uint8Array>({
        start(controller) {
          controller.enqueue(new TextEncoder().encode(`data: ${JSON.stringify({ type: 'chunk', content: piece })}\n\n`))
        },
      })
      return new HttpResponse(body, { headers: { 'Content-Type': 'text/event-stream' } })
    }
    return { state, response }
  }

  const modes = [
    { mode: 'Edit', start: '短续 200 字', shown: '[data-testid="ai-continuation"]', offer: '插入到正文' },
    { mode: 'Agent', start: 'AI 推进一段', shown: '[data-testid="agent-segment"]', offer: '采纳并继续' },
  ]

  it.each(modes)('$mode: switching chapter mid-stream ends the stream and drops its text, silently', async (m) => {
    const stream = openStream('第四章的续写')
    server.use(
      http.get(at(`${n}/chapters/:id/ai-history`), () => ok({ messages: [] })),
      http.post(at(`${n}/chapters/4/continue`), stream.response),
    )
    wrapper = mount(AiTab, { props: { chapterId: 4, aiContext: '' }, attachTo: document.body })
    await settle()
    await button(wrapper, m.mode).trigger('click')
    if (m.mode === 'Agent') await wrapper.findAll('textarea')[1].setValue('目标')
    await button(wrapper, m.start).trigger('click')
    await vi.waitFor(() => expect(wrapper!.find(m.shown).text()).toContain('第四章的续写'))

    await wrapper.setProps({ chapterId: 5 })
    await settle()
    await vi.waitFor(() => expect(stream.state.closed).toBe(true))
    expect(wrapper.find(m.shown).exists() ? wrapper.find(m.shown).text() : '').not.toContain('第四章的续写')
    expect(wrapper.findAll('button').some((b) => b.text() === m.offer)).toBe(false)
    expect(button(wrapper, m.start).attributes('disabled')).toBeUndefined()
    expect(toast.error).not.toHaveBeenCalled()
    expect(wrapper.emitted('insert-text')).toBeUndefined()
  })

  it('a finished continuation of one chapter is not offered for insertion into the next', async () => {
    server.use(
      http.get(at(`${n}/chapters/:id/ai-history`), () => ok({ messages: [] })),
      http.post(at(`${n}/chapters/4/continue`), () => sse([{ type: 'chunk', content: '第四章的续写' }, { type: 'done' }])),
    )
    wrapper = mount(AiTab, { props: { chapterId: 4, aiContext: '' }, attachTo: document.body })
    await settle()
    await button(wrapper, 'Edit').trigger('click')
    await button(wrapper, '短续 200 字').trigger('click')
    await settle()
    expect(button(wrapper, '插入到正文').exists()).toBe(true)
    await wrapper.setProps({ chapterId: 5 })
    await settle()
    expect(wrapper.findAll('button').some((b) => b.text() === '插入到正文')).toBe(false)
    expect(wrapper.find('[data-testid="ai-continuation"]').text()).not.toContain('第四章的续写')
  })
})
