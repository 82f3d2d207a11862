import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { http, HttpResponse } from 'msw'
import { ok, useMockService } from '@/test/msw'
import CharacterChatDialog from './CharacterChatDialog.vue'

const server = useMockService()
vi.setConfig({ testTimeout: 20000 })
afterEach(() => {
  document.body.innerHTML = ''
  vi.useRealTimers()
})

const setting = { id: 5, type: 'character', name: '林远', aliases: [], importance: 5, meta: {} }

function openStream(blocks: string[]): Response {
  const enc = new TextEncoder()
  // Sends the blocks and then stays open, like a stalled model.
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      for (const b of blocks) controller.enqueue(enc.encode(b))
    },
  })
  return new HttpResponse(body, { headers: { 'Content-Type': 'text/event-stream' } })
}

async function mountWith(sessions: unknown[]) {
  let created = false
  server.use(
    http.get('*/api/mobile/character-chat/sessions', () => ok({ items: sessions })),
    http.post('*/api/mobile/character-chat/sessions', () => {
      created = true
      return ok({ id: 8, character_setting_id: 5, messages: [] })
    }),
    http.get('*/api/mobile/character-chat/sessions/:id', () =>
      ok({ id: 3, character_setting_id: 5, messages: [{ id: 1, role: 'assistant', content: '你来了。', emotion: '开心' }] }),
    ),
  )
  mount(CharacterChatDialog, { props: { show: true, setting }, attachTo: document.body })
  await vi.waitFor(() => expect(document.body.querySelector('[data-test="character-input"] textarea')).not.toBeNull())
  await flushPromises()
  return { created: () => created }
}

async function type(text: string) {
  const input = document.body.querySelector('[data-test="character-input"] textarea') as HTMLTextAreaElement
  input.value = text
  input.dispatchEvent(new Event('input'))
  await flushPromises()
  input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
}

describe('CharacterChatDialog', () => {
  it('creates a session for a character without one', async () => {
    const m = await mountWith([])
    expect(m.created()).toBe(true)
    expect(document.body.textContent).toContain('说点什么开始吧（保密：他/她不知道自己是被创造的角色）')
    expect(document.body.querySelector('[data-test="to-chapter"]')).toBeNull()
  })

  it('resumes the latest session with its emotion', async () => {
    const m = await mountWith([{ id: 3, character_setting_id: 5 }])
    expect(m.created()).toBe(false)
    expect(document.body.querySelector('[data-test="character-emotion"]')?.textContent).toBe('开心')
  })

  it('gives up a stream silent for 90 s as 发送失败', async () => {
    await mountWith([])
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    server.use(
      http.post('*/api/mobile/character-chat/sessions/8/messages/stream', () =>
        openStream(['data: {"type":"user_saved","message_id":4}\n\n', 'data: {"type":"delta","delta":"我"}\n\n']),
      ),
    )
    await type('在吗')
    await vi.waitFor(() => expect(document.body.querySelector('[data-test="character-reply"]')?.textContent).toContain('我'))
    await vi.advanceTimersByTimeAsync(89_000)
    expect(document.body.querySelector('[data-test="character-error"]')).toBeNull()
    await vi.advanceTimersByTimeAsync(2_000)
    vi.useRealTimers()
    await vi.waitFor(() => expect(document.body.querySelector('[data-test="character-error"]')?.textContent).toBe('发送失败'))
    expect(document.body.querySelector('[data-test="character-reply"]')).toBeNull()
  })
})
