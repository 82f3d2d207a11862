import { beforeEach, describe, expect, it, vi } from 'vitest'
import { http, HttpResponse } from 'msw'
import { createMemoryHistory } from 'vue-router'
import { createAppRouter } from './router'
import { STORAGE_KEYS } from './http'
import { checkClipboardForInvitation, extractInviteCode, INVITE_MEMORY_KEY, rememberOffer } from './invitations'
import { dialog, toast } from './feedback'
import { at, useMockService } from '@/test/msw'

const server = useMockService()
// Navigations load the real (lazily imported) pages; the first ones compile them.
vi.setConfig({ testTimeout: 30000 })
const INVITE = '我在墨巢开了个拼字房间，口令：青山绿水，快来！'

describe('recognising an invitation', () => {
  it.each([
    ['full-width colon', INVITE, '青山绿水'],
    ['ASCII colon with spaces', '口令:  春眠不觉 来墨巢', '春眠不觉'],
    ['no marker words', '青山绿水', null],
    ['code too short', '墨巢 口令：青山', null],
    ['latin code', '墨巢 口令：abcd', null],
    ['empty', '', null],
    ['500 characters', '墨巢口令：青山绿水' + 'x'.repeat(491), '青山绿水'],
    ['501 characters', '墨巢口令：青山绿水' + 'x'.repeat(492), null],
  ])('%s', (_label, text, code) => {
    expect(extractInviteCode(text)).toBe(code)
  })
})

describe('invitation memory', () => {
  const t0 = 1_700_000_000_000

  it('offers a code once within five minutes and again after', () => {
    expect(rememberOffer('青山绿水', t0)).toBe(true)
    expect(rememberOffer('青山绿水', t0 + 299_999)).toBe(false)
    expect(rememberOffer('青山绿水', t0 + 300_000)).toBe(true)
  })

  it('drops entries older than half an hour', () => {
    rememberOffer('老码老码', t0)
    rememberOffer('新码新码', t0 + 1_800_001)
    expect(Object.keys(JSON.parse(localStorage.getItem(INVITE_MEMORY_KEY)!))).toEqual(['新码新码'])
  })

  it('unreadable memory counts as empty', () => {
    localStorage.setItem(INVITE_MEMORY_KEY, '[oops')
    expect(rememberOffer('青山绿水', t0)).toBe(true)
  })
})

describe('clipboard check', () => {
  let clipboardText: string | Error
  beforeEach(() => {
    clipboardText = INVITE
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { readText: () => (clipboardText instanceof Error ? Promise.reject(clipboardText) : Promise.resolve(clipboardText)) },
    })
    localStorage.setItem(STORAGE_KEYS.token, 'tok')
  })

  async function routerOn(path: string) {
    const router = createAppRouter({ history: createMemoryHistory() })
    await router.push(path)
    return router
  }

  function roomLookup(room: unknown, calls: string[] = []) {
    server.use(
      http.get(at('/api/mobile/rooms/by-code/:code'), ({ params }) => {
        calls.push(String(params.code))
        return HttpResponse.json({ data: { room } })
      }),
    )
    return calls
  }

  it.each([
    ['waiting', '等待开车'],
    ['running', '冲刺中'],
  ])('offers a %s room with its state', async (status, state) => {
    const info = vi.spyOn(dialog, 'info').mockReturnValue({} as never)
    const calls = roomLookup({ id: 9, name: '晨写房', status })
    await checkClipboardForInvitation(await routerOn('/workspace'))
    expect(calls).toEqual(['青山绿水'])
    expect(info).toHaveBeenCalledTimes(1)
    const opts = info.mock.calls[0][0]
    expect(opts.title).toBe('检测到邀请口令')
    expect(opts.content).toBe(`晨写房 （口令：青山绿水）正在 ${state}，要加入吗？`)
    expect([opts.positiveText, opts.negativeText]).toEqual(['加入房间', '不了'])
  })

  it('the same text twice offers the room once', async () => {
    const info = vi.spyOn(dialog, 'info').mockReturnValue({} as never)
    const calls = roomLookup({ id: 9, name: '晨写房', status: 'waiting' })
    const router = await routerOn('/workspace')
    await checkClipboardForInvitation(router)
    await checkClipboardForInvitation(router)
    expect(calls).toHaveLength(1)
    expect(info).toHaveBeenCalledTimes(1)
  })

  it.each([
    ['on the room page', '/room/3', INVITE],
    ['clipboard unreadable', '/workspace', new Error('denied')],
    ['501-character text', '/workspace', '墨巢口令：青山绿水' + 'x'.repeat(492)],
  ])('does nothing %s', async (_label, path, text) => {
    clipboardText = text
    const info = vi.spyOn(dialog, 'info').mockReturnValue({} as never)
    await checkClipboardForInvitation(await routerOn(path)) // no handler: a request would fail the test
    expect(info).not.toHaveBeenCalled()
  })

  it.each([
    ['no room', () => HttpResponse.json({ data: {} })],
    ['lookup failure', () => HttpResponse.json({ message: 'x' }, { status: 404 })],
  ])('ends silently on %s', async (_label, resolver) => {
    server.use(http.get(at('/api/mobile/rooms/by-code/:code'), resolver))
    const info = vi.spyOn(dialog, 'info').mockReturnValue({} as never)
    const error = vi.spyOn(toast, 'error')
    await checkClipboardForInvitation(await routerOn('/workspace'))
    expect(info).not.toHaveBeenCalled()
    expect(error).not.toHaveBeenCalled()
  })

  it('joining opens the room; a failed join shows the service message', async () => {
    const info = vi.spyOn(dialog, 'info').mockReturnValue({} as never)
    roomLookup({ id: 9, name: '晨写房', status: 'waiting' })
    let joins = 0
    server.use(http.post(at('/api/mobile/rooms/9/join'), () => (joins++, HttpResponse.json({ data: {} }))))
    const router = await routerOn('/workspace')
    await checkClipboardForInvitation(router)
    await (info.mock.calls[0][0].onPositiveClick as () => Promise<void>)()
    expect(joins).toBe(1)
    expect(router.currentRoute.value.name).toBe('roomDetail')
    expect(router.currentRoute.value.params.id).toBe('9')

    clipboardText = '墨巢 口令：白云深处'
    await router.push('/workspace')
    server.use(http.post(at('/api/mobile/rooms/9/join'), () => HttpResponse.json({ message: '房间已满' }, { status: 422 })))
    const error = vi.spyOn(toast, 'error').mockReturnValue({} as never)
    await checkClipboardForInvitation(router)
    await (info.mock.calls[1][0].onPositiveClick as () => Promise<void>)()
    expect(error).toHaveBeenCalledWith('加入失败：房间已满')
    expect(router.currentRoute.value.name).toBe('workspace')
  })
})
