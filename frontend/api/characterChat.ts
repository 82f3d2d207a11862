// Character chat calls: sessions per character setting, the chapter draft, and the streamed message, a direct
// request read by `readCharacterStream`.
import { api, responseError, serviceUrl, storedToken, unwrap, type ApiEnvelope } from '@/core/http'

export interface CharacterChatMessage {
  id?: number
  /** Provisional key ("u-…" / "a-…") of a message the service has not confirmed yet. */
  key?: string
  session_id?: number
  role: 'user' | 'assistant' | string
  content: string
  emotion?: string | null
  tokens_in?: number
  tokens_out?: number
  created_at?: string
}

export interface CharacterChatSession {
  id: number
  character_setting_id: number
  title?: string | null
  messages?: CharacterChatMessage[]
}

export type CharacterStreamEvent =
  | { type: 'user_saved'; message_id: number }
  | { type: 'delta'; delta: string }
  | { type: 'emotion'; emotion: string }
  | {
      type: 'done'
      message_id: number
      content: string
      emotion?: string | null
      tokens_in?: number
      tokens_out?: number
    }
  | { type: 'quota_exhausted' | 'blocked' | 'error'; error: string }

const BASE = '/api/mobile/character-chat'

export async function listSessions(params: {
  book_id?: number
  character_setting_id: number
  archived?: 0 | 1
  limit?: number
}): Promise<CharacterChatSession[]> {
  const { data } = await api.get<ApiEnvelope<{ items?: CharacterChatSession[] }>>(`${BASE}/sessions`, {
    params: { limit: 20, ...params },
  })
  return unwrap(data)?.items ?? []
}

export async function createSession(characterSettingId: number, title?: string): Promise<CharacterChatSession> {
  const body: Record<string, unknown> = { character_setting_id: characterSettingId }
  if (title) body.title = title
  const { data } = await api.post<ApiEnvelope<CharacterChatSession>>(`${BASE}/sessions`, body)
  return unwrap(data)!
}

export async function getSession(id: number, limit = 50): Promise<CharacterChatSession> {
  const { data } = await api.get<ApiEnvelope<CharacterChatSession>>(`${BASE}/sessions/${id}`, { params: { limit } })
  return unwrap(data)!
}

export async function toChapterDraft(id: number): Promise<{ draft: string; word_count: number }> {
  const { data } = await api.post<ApiEnvelope<{ draft: string; word_count: number }>>(
    `${BASE}/sessions/${id}/to-chapter`,
    {},
    { timeout: 120000 },
  )
  return unwrap(data)!
}

/** Sends a message and hands every event of the reply to `onEvent`; rejects when the request or stream fails. */
export async function streamCharacterMessage(
  sessionId: number,
  content: string,
  onEvent: (event: CharacterStreamEvent) => void,
  signal?: AbortSignal,
): Promise<void> {
  const response = await fetch(serviceUrl(`${BASE}/sessions/${sessionId}/messages/stream`), {
    method: 'POST',
    headers: {
      'Content-Type': 'application/json',
      Accept: 'text/event-stream',
      Authorization: `Bearer ${storedToken()}`,
    },
    body: JSON.stringify({ content }),
    signal,
  })
  await readCharacterStream(response, onEvent)
}

/**
 * Reads a character event stream: every `data:` line of each blank-line-separated block carries a payload;
 * "[DONE]" ends the stream; payloads that are not JSON are skipped. A failed status rejects with the JSON body's
 * `message`, else the Chinese text for the status; no body rejects with "流响应体为空". The reader is always released.
 */
export async function readCharacterStream(
  response: Response,
  onEvent: (event: CharacterStreamEvent) => void,
): Promise<void> {
  if (!response.ok) throw await responseError(response)
  if (!response.body) throw new Error('流响应体为空')
  const reader = response.body.getReader()
  const decoder = new TextDecoder('utf-8')
  let buffer = ''
  try {
    for (;;) {
      const { value, done } = await reader.read()
      if (done) break
      buffer += decoder.decode(value, { stream: true })
      let cut: number
      while ((cut = buffer.indexOf('\n\n')) >= 0) {
        const block = buffer.slice(0, cut)
        buffer = buffer.slice(cut + 2)
        for (const line of block.split('\n')) {
          if (!line.startsWith('data:')) continue
          const payload = line.slice(5).trim()
          if (payload === '[DONE]') return
          let event: CharacterStreamEvent
          try {
            event = JSON.parse(payload) as CharacterStreamEvent
          } catch {
            continue
          }
          if (event && typeof event === 'object') onEvent(event)
        }
      }
    }
  } finally {
    reader.cancel().catch(() => undefined)
    reader.releaseLock()
  }
}
