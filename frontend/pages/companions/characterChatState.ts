// The character chat dialog's state and how each step of loading and streaming changes it, as one pure reducer so
// the rules (provisional keys, what ends up in the list when a stream ends early or fails) are tested without a
// dialog or a network.
import type { CharacterChatMessage, CharacterStreamEvent } from '@/api/characterChat'

export interface CharacterChatState {
  sessionId: number | null
  messages: CharacterChatMessage[]
  /** The reply being streamed. */
  reply: string
  /** The emotion received during the current reply (null when none came). */
  replyEmotion: string | null
  /** The character's current emotion. */
  emotion: string | null
  /** The complete reply of the current stream, once `done` came. */
  complete: CharacterChatMessage | null
  error: string
  exhausted: boolean
  loading: boolean
  streaming: boolean
  converting: boolean
}

export type CharacterChatAction =
  | { kind: 'open' }
  | { kind: 'loaded'; sessionId: number; messages: CharacterChatMessage[] }
  | { kind: 'loadFailed'; error: string }
  | { kind: 'send'; text: string; now: number }
  | { kind: 'event'; event: CharacterStreamEvent }
  | { kind: 'failed'; error: string }
  | { kind: 'ended'; now: number }
  | { kind: 'converting'; value: boolean }

export function initialChatState(): CharacterChatState {
  return {
    sessionId: null,
    messages: [],
    reply: '',
    replyEmotion: null,
    emotion: null,
    complete: null,
    error: '',
    exhausted: false,
    loading: false,
    streaming: false,
    converting: false,
  }
}

/** The emotion of the last assistant message that has one. */
function lastEmotion(messages: CharacterChatMessage[]): string | null {
  for (let i = messages.length - 1; i >= 0; i--)
    if (messages[i].role === 'assistant') return messages[i].emotion ?? null
  return null
}

export function reduceCharacterChat(state: CharacterChatState, action: CharacterChatAction): CharacterChatState {
  switch (action.kind) {
    case 'open':
      return { ...initialChatState(), loading: true }
    case 'loaded':
      return {
        ...state,
        loading: false,
        sessionId: action.sessionId,
        messages: action.messages,
        emotion: lastEmotion(action.messages),
      }
    case 'loadFailed':
      return { ...state, loading: false, error: action.error }
    case 'send':
      return {
        ...state,
        error: '',
        reply: '',
        replyEmotion: null,
        complete: null,
        streaming: true,
        messages: [...state.messages, { key: `u-${action.now}`, role: 'user', content: action.text }],
      }
    case 'event': {
      const e = action.event
      switch (e.type) {
        case 'user_saved': {
          const messages = [...state.messages]
          for (let i = messages.length - 1; i >= 0; i--)
            if (messages[i].key?.startsWith('u-') && messages[i].id === undefined) {
              messages[i] = { ...messages[i], id: e.message_id }
              break
            }
          return { ...state, messages }
        }
        case 'delta':
          return { ...state, reply: state.reply + (e.delta ?? '') }
        case 'emotion':
          return { ...state, emotion: e.emotion, replyEmotion: e.emotion }
        case 'done':
          return {
            ...state,
            emotion: e.emotion ?? state.emotion,
            complete: {
              id: e.message_id,
              role: 'assistant',
              content: e.content,
              emotion: e.emotion ?? null,
              tokens_in: e.tokens_in,
              tokens_out: e.tokens_out,
            },
          }
        case 'quota_exhausted':
          return { ...state, exhausted: true, error: e.error }
        case 'blocked':
        case 'error':
          return { ...state, error: e.error }
        default:
          return state
      }
    }
    case 'failed':
      return { ...state, error: action.error || '发送失败' }
    case 'ended': {
      let messages = state.messages
      if (state.complete) messages = [...messages, state.complete]
      else if (state.reply && !state.error)
        messages = [
          ...messages,
          { key: `a-${action.now}`, role: 'assistant', content: state.reply, emotion: state.replyEmotion },
        ]
      return { ...state, messages, reply: '', complete: null, streaming: false }
    }
    case 'converting':
      return { ...state, converting: action.value }
  }
}

/** True when a message may be sent now. */
export function canSend(state: CharacterChatState, input: string): boolean {
  return !state.loading && !state.streaming && !state.exhausted && !!input.trim() && state.sessionId !== null
}
