import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import { delay, http, HttpResponse } from 'msw'
import { at, useMockService } from '@/test/msw'
import { STORAGE_KEYS } from '@/core/http'
import { toast } from '@/core/feedback'
import type { ChatMessage, Conversation, UserCard } from '@/api/social'

// A fake realtime connection: handlers per channel and event, the names subscribed and left.
const rt = vi.hoisted(() => ({
  handlers: new Map<string, Map<string, ((payload: unknown) => void)[]>>(),
  subscribed: [] as string[],
  left: [] as string[],
}))
vi.mock('@/core/realtime', () => ({
  privateChannel: (name: string) => {
    rt.subscribed.push(name)
    if (!rt.handlers.has(name)) rt.handlers.set(name, new Map())
    return { name }
  },
  listen: (channel: { name: string }, event: string, handler: (payload: unknown) => void) => {
    const byEvent = rt.handlers.get(channel.name)!
    byEvent.set(event, [...(byEvent.get(event) ?? []), handler])
    return channel
  },
  leave: (name: string) => {
    rt.left.push(name)
    rt.handlers.delete(name)
  },
  disconnectRealtime: () => {},
}))

import FriendsPage from './FriendsPage.vue'

const server = useMockService()
const ok = (data: unknown) => HttpResponse.json({ data, message: 'ok' })
const ME = 1

const card = (id: number, name: string, extra: Partial<UserCard> = {}): UserCard => ({ id, name, is_author: false, ...extra })
const qing = card(2, '青禾', { handle: 'qinghe' })
const yun = card(3, '云起')
const conv = (id: number, others: UserCard[], extra: Partial<Conversation> = {}): Conversation => ({
  id,
  others,
  unread_count: 0,
  ...extra,
})
const msg = (id: number, content: string, sender = 2): ChatMessage => ({
  id,
  sender_id: sender,
  sender_name: sender === ME ? '墨小巢' : '青禾',
  content,
  created_at: new Date().toISOString(),
})

function emit(conversationId: number, payload: ChatMessage) {
  for (const h of rt.handlers.get(`conversation.${conversationId}`)?.get('.chat.message') ?? []) h(payload)
}

interface Setup {
  friends?: UserCard[]
  conversations?: Conversation[]
  recommendations?: UserCard[]
  messages?: Record<number, ChatMessage[]>
}

/** Serves the page's opening calls; returns counters of what was asked. */
function serve(s: Setup = {}) {
  const seen = { created: [] as number[], read: [] as number[], requested: [] as number[], searched: [] as string[] }
  server.use(
    http.get(at('/api/mobile/social/friends'), () =>
      ok({ friends: (s.friends ?? []).map((f, i) => ({ id: 100 + i, friend: f })), incoming: [], outgoing: [] }),
    ),
    http.get(at('/api/mobile/social/conversations'), () => ok({ items: s.conversations ?? [] })),
    http.get(at('/api/mobile/social/friends/recommend'), () => ok({ items: s.recommendations ?? [] })),
    http.get(at('/api/mobile/social/conversations/:id/messages'), ({ params }) =>
      ok({ items: s.messages?.[Number(params.id)] ?? [] }),
    ),
    http.patch(at('/api/mobile/social/conversations/:id/read'), ({ params }) => {
      seen.read.push(Number(params.id))
      return ok({})
    }),
    http.post(at('/api/mobile/social/conversations'), async ({ request }) => {
      const body = (await request.json()) as { user_id: number }
      seen.created.push(body.user_id)
      return ok({ conversation: conv(50, [s.friends!.find((f) => f.id === body.user_id)!]) })
    }),
    http.post(at('/api/mobile/social/friends'), async ({ request }) => {
      const body = (await request.json()) as { friend_id: number }
      seen.requested.push(body.friend_id)
      await delay(30)
      return ok({ friendship: { id: 9, friend: card(body.friend_id, 'x'), status: 'pending' } })
    }),
    http.get(at('/api/mobile/social/friends/search'), ({ request }) => {
      const q = new URL(request.url).searchParams.get('q')!
      seen.searched.push(q)
      return ok({ items: q === 'zz' ? [] : [card(7, `${q}的主人`)] })
    }),
  )
  return seen
}

let wrapper: VueWrapper | null = null

async function mountPage() {
  const blank = { render: () => null }
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/friends', name: 'friends', component: FriendsPage },
      { path: '/ai-bot', name: 'aiBot', component: blank },
    ],
  })
  await router.push('/friends')
  wrapper = mount(FriendsPage, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  return wrapper
}

beforeEach(() => {
  localStorage.setItem(STORAGE_KEYS.token, 'tok')
  localStorage.setItem(STORAGE_KEYS.user, JSON.stringify({ id: ME, name: '墨小巢' }))
  setActivePinia(createPinia())
  rt.handlers.clear()
  rt.subscribed = []
  rt.left = []
  vi.spyOn(toast, 'success').mockImplementation(() => ({}) as never)
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  vi.useRealTimers()
})

const messageTexts = (w: VueWrapper) => w.findAll('.chat-message .bubble').map((b) => b.text())

describe('FriendsPage chat', () => {
  it.each(['channel first', 'answer first'])('shows a sent message once (%s)', async (order) => {
    serve({ friends: [qing], conversations: [conv(11, [qing])] })
    let release: () => void = () => {}
    const gate = new Promise<void>((r) => (release = r))
    const mine = msg(500, '你好呀', ME)
    server.use(
      http.post(at('/api/mobile/social/conversations/11/messages'), async () => {
        if (order === 'channel first') await gate
        return ok({ message: mine })
      }),
    )
    const w = await mountPage()
    await w.find('[data-conversation-id="11"]').trigger('click')
    await flushPromises()
    await w.find('.composer-input').setValue('  你好呀 ')
    await w.find('.composer-input').trigger('keydown', { key: 'Enter', ctrlKey: true })
    if (order === 'channel first') {
      emit(11, mine)
      await flushPromises()
      expect(w.find('.send-button').text()).toBe('发送中…')
      release()
    } else {
      await flushPromises()
      emit(11, mine)
    }
    await flushPromises()
    expect(messageTexts(w)).toEqual(['你好呀'])
    expect(w.find('.chat-message').classes()).toContain('mine')
    expect((w.find('.composer-input').element as HTMLTextAreaElement).value).toBe('')
    expect(w.find('[data-conversation-id="11"] .conversation-preview').text()).toBe('你好呀')
  })

  it('keeps one channel: opening another conversation leaves the first, and its late events are dropped', async () => {
    const seen = serve({
      friends: [qing, yun],
      conversations: [conv(11, [qing], { unread_count: 2 }), conv(12, [yun])],
      messages: { 11: [msg(1, '早')] },
    })
    const w = await mountPage()
    await w.find('[data-conversation-id="11"]').trigger('click')
    await flushPromises()
    expect(messageTexts(w)).toEqual(['早'])
    expect(seen.read).toEqual([11])
    expect(w.find('[data-conversation-id="11"] .unread-badge').exists()).toBe(false)
    expect(rt.subscribed).toEqual(['conversation.11'])

    await w.find('[data-conversation-id="12"]').trigger('click')
    await flushPromises()
    expect(rt.left).toEqual(['conversation.11'])
    expect(rt.subscribed).toEqual(['conversation.11', 'conversation.12'])
    emit(11, msg(2, '迟到的消息'))
    await flushPromises()
    expect(w.find('.chat-empty').text()).toBe('说点什么吧')

    w.unmount()
    wrapper = null
    expect(rt.left).toEqual(['conversation.11', 'conversation.12'])
  })

  it("marks the open conversation read for each message that arrives from others, not for one's own", async () => {
    const seen = serve({ friends: [qing, yun], conversations: [conv(11, [qing]), conv(12, [yun])] })
    const w = await mountPage()
    await w.find('[data-conversation-id="11"]').trigger('click')
    await flushPromises()
    expect(seen.read).toEqual([11])
    emit(11, msg(2, '在吗'))
    emit(11, msg(3, '我也在', ME))
    emit(11, msg(2, '在吗')) // the same message again: already shown, already read
    await flushPromises()
    expect(messageTexts(w)).toEqual(['在吗', '我也在'])
    expect(seen.read).toEqual([11, 11])

    await w.find('[data-conversation-id="12"]').trigger('click')
    await flushPromises()
    emit(11, msg(4, '迟到的消息'))
    await flushPromises()
    expect(seen.read).toEqual([11, 11, 12])
  })

  it('drops the messages answer of a conversation that is no longer open', async () => {
    serve({ friends: [qing, yun], conversations: [conv(11, [qing]), conv(12, [yun])], messages: { 12: [msg(3, '十二')] } })
    server.use(
      http.get(at('/api/mobile/social/conversations/11/messages'), async () => {
        await delay(60)
        return ok({ items: [msg(1, '十一')] })
      }),
    )
    const w = await mountPage()
    await w.find('[data-conversation-id="11"]').trigger('click')
    await w.find('[data-conversation-id="12"]').trigger('click')
    await vi.waitFor(() => expect(messageTexts(w)).toEqual(['十二']))
    await delay(100)
    await flushPromises()
    expect(messageTexts(w)).toEqual(['十二'])
    expect(rt.subscribed).toEqual(['conversation.12'])
  })

  it('chatting with a friend reuses their one-to-one conversation without a POST, never a group', async () => {
    const seen = serve({
      friends: [qing, yun],
      conversations: [conv(20, [qing, yun]), conv(21, [qing])],
    })
    const w = await mountPage()
    await w.find('.friend[data-user-id="2"]').trigger('click')
    await flushPromises()
    expect(seen.created).toEqual([])
    expect(w.find('.conversation.active').attributes('data-conversation-id')).toBe('21')
    expect(w.find('.friend[data-user-id="2"]').classes()).toContain('active')

    // Only a group holds 云起: a new conversation is asked for and put on top.
    await w.find('.friend[data-user-id="3"]').trigger('click')
    await flushPromises()
    expect(seen.created).toEqual([3])
    expect(w.findAll('.conversation').map((c) => c.attributes('data-conversation-id'))).toEqual(['50', '20', '21'])
    expect(w.find('.chat-header .chat-names').text()).toBe('云起')
  })

  it('shows a three-person conversation with all names and the first one\'s initial', async () => {
    serve({ conversations: [conv(30, [qing, yun, card(4, '南山')])] })
    const w = await mountPage()
    const row = w.find('[data-conversation-id="30"]')
    expect(row.find('.conversation-names').text()).toBe('青禾, 云起, 南山')
    expect(row.find('.avatar').text()).toBe('青')
    expect(row.find('.conversation-preview').text()).toBe('尚无消息')
  })
})

describe('FriendsPage people', () => {
  it.each([
    [4, true],
    [5, false],
  ])('with %i friends the "你可能认识" block shows: %s', async (n, shown) => {
    const friends = Array.from({ length: n }, (_, i) => card(10 + i, `友${i}`))
    serve({ friends, recommendations: [card(40, '新人', { is_author: true, signature: '爱写诗' })] })
    const w = await mountPage()
    expect(w.find('.recommendations').exists()).toBe(shown)
    if (shown) expect(w.find('.recommendation .person-sub').text()).toBe('爱写诗')
  })

  it('sends one request however often "加好友" is clicked, then drops the person', async () => {
    const seen = serve({ recommendations: [card(40, '新人'), card(41, '旧人', { handle: 'old' })] })
    const w = await mountPage()
    const add = w.find('.recommendation[data-user-id="40"] .add-button')
    await add.trigger('click')
    await add.trigger('click')
    await w.find('.recommendation[data-user-id="40"]').trigger('click')
    await vi.waitFor(() => expect(w.find('.recommendation[data-user-id="40"]').exists()).toBe(false))
    expect(seen.requested).toEqual([40])
    expect(toast.success).toHaveBeenCalledWith('请求已发出')
    expect(w.find('.recommendation[data-user-id="41"] .person-sub').text()).toBe('@old')
  })
})
