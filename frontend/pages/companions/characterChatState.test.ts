import { describe, expect, it } from 'vitest'
import type { CharacterStreamEvent } from '@/api/characterChat'
import { canSend, initialChatState, reduceCharacterChat, type CharacterChatAction, type CharacterChatState } from './characterChatState'

function run(actions: CharacterChatAction[], from: CharacterChatState = initialChatState()): CharacterChatState {
  return actions.reduce(reduceCharacterChat, from)
}
const ev = (event: CharacterStreamEvent): CharacterChatAction => ({ kind: 'event', event })
const opened = run([
  { kind: 'open' },
  {
    kind: 'loaded',
    sessionId: 4,
    messages: [
      { id: 1, role: 'user', content: '你好' },
      { id: 2, role: 'assistant', content: '嗯。', emotion: '平静' },
    ],
  },
])

describe('character chat reducer', () => {
  it('takes the current emotion from the last assistant message', () => {
    expect(opened.emotion).toBe('平静')
    expect(opened.loading).toBe(false)
    expect(canSend(opened, ' 在吗 ')).toBe(true)
    expect(canSend(opened, '  ')).toBe(false)
  })

  it.each<[string, CharacterChatAction[], { contents: string[]; error: string; emotion: string | null; exhausted?: boolean }]>([
    [
      'a complete reply is kept with its id and emotion',
      [ev({ type: 'user_saved', message_id: 9 }), ev({ type: 'emotion', emotion: '开心' }), ev({ type: 'delta', delta: '哈' }),
        ev({ type: 'done', message_id: 10, content: '哈哈', emotion: '开心' })],
      { contents: ['在吗', '哈哈'], error: '', emotion: '开心' },
    ],
    [
      'a stream ending without done keeps the received text',
      [ev({ type: 'emotion', emotion: '难过' }), ev({ type: 'delta', delta: '我……' })],
      { contents: ['在吗', '我……'], error: '', emotion: '难过' },
    ],
    [
      'an error after some text keeps no partial reply',
      [ev({ type: 'delta', delta: '我' }), ev({ type: 'error', error: '生成失败' })],
      { contents: ['在吗'], error: '生成失败', emotion: '平静' },
    ],
    [
      'a refusal is shown',
      [ev({ type: 'user_saved', message_id: 9 }), ev({ type: 'blocked', error: '答不上来' })],
      { contents: ['在吗'], error: '答不上来', emotion: '平静' },
    ],
    [
      'quota exhaustion marks the character',
      [ev({ type: 'quota_exhausted', error: '明天再来' })],
      { contents: ['在吗'], error: '明天再来', emotion: '平静', exhausted: true },
    ],
    [
      'a failed request reads 发送失败 without a text',
      [{ kind: 'failed', error: '' }],
      { contents: ['在吗'], error: '发送失败', emotion: '平静' },
    ],
  ])('%s', (_name, events, expected) => {
    const end = run([{ kind: 'send', text: '在吗', now: 5 }, ...events, { kind: 'ended', now: 6 }], opened)
    expect(end.messages.slice(2).map((m) => m.content)).toEqual(expected.contents)
    expect(end.error).toBe(expected.error)
    expect(end.emotion).toBe(expected.emotion)
    expect(end.exhausted).toBe(expected.exhausted ?? false)
    expect(end.streaming).toBe(false)
    expect(end.reply).toBe('')
    if (expected.exhausted) expect(canSend(end, '还在吗')).toBe(false)
  })

  it('gives the provisional writer message its id, and the partial reply the emotion of this reply only', () => {
    const s = run([{ kind: 'send', text: '在吗', now: 5 }, ev({ type: 'user_saved', message_id: 9 })], opened)
    expect(s.messages[2]).toMatchObject({ key: 'u-5', id: 9 })
    const end = run([ev({ type: 'delta', delta: '嗯' }), { kind: 'ended', now: 7 }], s)
    expect(end.messages[3]).toMatchObject({ key: 'a-7', content: '嗯', emotion: null })
  })

  it('reopening clears the exhausted mark', () => {
    const exhausted = run([{ kind: 'send', text: 'x', now: 1 }, ev({ type: 'quota_exhausted', error: 'e' })], opened)
    expect(run([{ kind: 'open' }], exhausted).exhausted).toBe(false)
  })
})
