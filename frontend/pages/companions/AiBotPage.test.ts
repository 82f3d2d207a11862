import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createMemoryHistory, createRouter } from 'vue-router'
import { createPinia, setActivePinia } from 'pinia'
import { http, HttpResponse } from 'msw'
import { ok, useMockService } from '@/test/msw'
import { toast } from '@/core/feedback'
import AiBotPage from './AiBotPage.vue'

const server = useMockService()
// Streams go through real fetch and timers; a loaded machine can take a few seconds.
vi.setConfig({ testTimeout: 20000 })
afterEach(() => {
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

const conversations = [
  { id: 1, title: '第一个', context_type: 'general', context_id: null, last_message_at: null },
  { id: 2, title: '第二个', context_type: 'world_build', context_id: 3, last_message_at: null },
]

/** An event-stream answer made of the given blocks. */
function eventStream(blocks: string[]): Response {
  const enc = new TextEncoder()
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      for (const b of blocks) controller.enqueue(enc.encode(b))
      controller.close()
    },
  })
  return new HttpResponse(body, { headers: { 'Content-Type': 'text/event-stream' } })
}

async function mountAt(path: string, list = conversations) {
  server.use(
    http.get('*/api/mobile/ai-bot/conversations', () => ok({ items: list })),
    http.get('*/api/mobile/ai-bot/conversations/:id/messages', ({ params }) =>
      ok({ conversation: list.find((c) => c.id === Number(params.id)) ?? null, items: [] }),
    ),
  )
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/ai-bot', name: 'aiBot', component: AiBotPage }] })
  await router.push(path)
  const pinia = createPinia()
  setActivePinia(pinia)
  const wrapper = mount(AiBotPage, { global: { plugins: [router, pinia] }, attachTo: document.body })
  await flushPromises()
  return wrapper
}

async function send(text: string) {
  const input = document.body.querySelector('[data-test="composer"] textarea') as HTMLTextAreaElement
  input.value = text
  input.dispatchEvent(new Event('input'))
  await flushPromises()
  input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }))
  await vi.waitFor(() => expect(document.body.querySelector('[data-test="streaming-reply"]')).toBeNull(), { timeout: 10000 })
  await flushPromises()
}

const title = () => document.body.querySelector('[data-test="bot-title"]')?.textContent
const contents = () => Array.from(document.body.querySelectorAll('[data-test="message-content"]')).map((e) => e.textContent?.trim())

describe('AiBotPage', () => {
  it('selects the conversation named by the query instead of the first', async () => {
    await mountAt('/ai-bot?conversation=2')
    expect(title()).toBe('第二个')
    expect(document.body.querySelector('.conv-row.active')?.textContent).toContain('第二个')
  })

  it('creates a conversation when none is selected, and keeps the text of a stream that ends without done', async () => {
    server.use(
      http.post('*/api/mobile/ai-bot/conversations', () =>
        ok({ conversation: { id: 9, title: '新对话', context_type: 'general', context_id: null } }),
      ),
      http.post('*/api/mobile/ai-bot/conversations/9/chat', () =>
        eventStream(['data: {"delta":"你好"}\n\n', 'data: {"delta":"，作者"}\n\n']),
      ),
    )
    await mountAt('/ai-bot', [])
    await send('在吗')
    expect(contents()).toEqual(['在吗', '你好，作者'])
    expect(title()).toBe('新对话')
  })

  it('takes the new title from done and moves the conversation to the top', async () => {
    server.use(
      http.post('*/api/mobile/ai-bot/conversations/2/chat', () =>
        eventStream(['data: {"delta":"好"}\n\ndata: {"done":true,"message_id":70,"conversation":{"title":"起名"}}\n\n']),
      ),
    )
    await mountAt('/ai-bot?conversation=2')
    await send('起名')
    expect(title()).toBe('起名')
    expect(document.body.querySelector('[data-test="conversation-row"]')?.textContent).toContain('起名')
  })

  it.each([
    ['with a message', () => HttpResponse.json({ message: '今天聊够了' }, { status: 402 }), '今天聊够了'],
    ['without one', () => new HttpResponse('x', { status: 500 }), '服务暂时出错（500），请稍后再试'],
  ])('shows a failed status %s', async (_name, answer, text) => {
    const error = vi.spyOn(toast, 'error')
    server.use(http.post('*/api/mobile/ai-bot/conversations/1/chat', answer))
    await mountAt('/ai-bot')
    await send('在吗')
    expect(error).toHaveBeenCalledWith(text)
    expect(contents()).toEqual(['在吗'])
  })
})

describe('AiBotPage suggestions', () => {
  it('sends a suggestion at once when it is clicked', async () => {
    let sent: unknown = null
    server.use(
      http.post('*/api/mobile/ai-bot/conversations/1/chat', async ({ request }) => {
        sent = await request.json()
        return eventStream(['data: {"delta":"好的"}\n\n'])
      }),
    )
    await mountAt('/ai-bot')
    const suggestion = Array.from(document.body.querySelectorAll('button.suggestion')).find((b) =>
      b.textContent?.includes('推荐一本和这个题材调性接近的书'),
    ) as HTMLButtonElement
    suggestion.click()
    await vi.waitFor(() => expect(contents()).toEqual(['推荐一本和这个题材调性接近的书', '好的']), { timeout: 10000 })
    expect(sent).toEqual({ message: '推荐一本和这个题材调性接近的书', attachments: [] })
  })
})
