// Companion (团子) calls: conversations, messages, memories, reference material, archive, and the streamed chat,
// which is a direct request (no timeout, abortable, no 401 handling) read by `readCompanionStream`.
import { api, directHeaders, errorText, responseError, serviceUrl, unwrap, type ApiEnvelope } from '@/core/http'

export type CompanionContextType = 'general' | 'chapter' | 'notebook' | 'quick_note' | 'world_build'

export interface CompanionConversation {
  id: number
  title: string
  context_type: CompanionContextType | string
  context_id: number | null
  last_message_at?: string | null
}

export interface CompanionMessage {
  id: number
  /** `user` or `assistant`; other roles may occur. */
  role: string
  content: string
  created_at: string
}

export interface CompanionMemory {
  id: number
  content: string
}

export interface ReferenceEntry {
  id: number
  name: string
  sub?: string | null
  meta?: string | null
}

export interface ReferenceSources {
  books: ReferenceEntry[]
  chapters: ReferenceEntry[]
  custom_notes: ReferenceEntry[]
  quick_notes: ReferenceEntry[]
}

export interface ChatAttachment {
  type: string
  id: number
}

/** One event of the chat stream. */
export interface CompanionStreamEvent {
  delta?: string
  done?: boolean
  message_id?: number
  conversation?: { title?: string } | null
  error?: string
}

const BASE = '/api/mobile/ai-bot'

export async function listConversations(): Promise<CompanionConversation[]> {
  const { data } = await api.get<ApiEnvelope<{ items?: CompanionConversation[] }>>(`${BASE}/conversations`)
  return unwrap(data)?.items ?? []
}

export async function createConversation(): Promise<CompanionConversation> {
  const { data } = await api.post<ApiEnvelope<{ conversation: CompanionConversation }>>(`${BASE}/conversations`)
  return unwrap(data)!.conversation
}

export async function findOrCreateConversation(
  contextType: string,
  contextId: number | null,
  defaultTitle: string,
): Promise<CompanionConversation> {
  const { data } = await api.post<ApiEnvelope<{ conversation: CompanionConversation }>>(
    `${BASE}/conversations/find-or-create`,
    { context_type: contextType, context_id: contextId, default_title: defaultTitle },
  )
  return unwrap(data)!.conversation
}

export async function renameConversation(id: number, title: string): Promise<CompanionConversation> {
  const { data } = await api.patch<ApiEnvelope<{ conversation: CompanionConversation }>>(
    `${BASE}/conversations/${id}`,
    { title },
  )
  return unwrap(data)!.conversation
}

export async function deleteConversation(id: number): Promise<void> {
  await api.delete(`${BASE}/conversations/${id}`)
}

export async function conversationMessages(
  id: number,
): Promise<{ conversation: CompanionConversation | null; items: CompanionMessage[] }> {
  const { data } = await api.get<
    ApiEnvelope<{ conversation?: CompanionConversation | null; items?: CompanionMessage[] }>
  >(`${BASE}/conversations/${id}/messages`)
  const body = unwrap(data)
  return { conversation: body?.conversation ?? null, items: body?.items ?? [] }
}

export async function archiveConversation(id: number): Promise<{ notebook_name: string }> {
  const { data } = await api.post<ApiEnvelope<{ note: { notebook_name: string } }>>(
    `${BASE}/conversations/${id}/archive`,
  )
  return unwrap(data)!.note
}

export async function listReferences(): Promise<ReferenceSources> {
  const { data } = await api.get<ApiEnvelope<Partial<ReferenceSources>>>(`${BASE}/references`)
  const body = unwrap(data)
  return {
    books: body?.books ?? [],
    chapters: body?.chapters ?? [],
    custom_notes: body?.custom_notes ?? [],
    quick_notes: body?.quick_notes ?? [],
  }
}

export async function listMemories(): Promise<{ items: CompanionMemory[]; limit: number }> {
  const { data } = await api.get<ApiEnvelope<{ items?: CompanionMemory[]; limit?: number }>>(`${BASE}/memories`)
  const body = unwrap(data)
  return { items: body?.items ?? [], limit: body?.limit ?? 10 }
}

export async function addMemory(content: string): Promise<CompanionMemory> {
  const { data } = await api.post<ApiEnvelope<{ memory: CompanionMemory }>>(`${BASE}/memories`, { content })
  return unwrap(data)!.memory
}

export async function deleteMemory(id: number): Promise<void> {
  await api.delete(`${BASE}/memories/${id}`)
}

/**
 * Streams a reply: each event is handed to `onEvent` until `done` or `error`. Rejects only when the request itself
 * fails (an abort rejects with the abort error).
 */
export async function streamChat(
  conversationId: number,
  message: string,
  attachments: ChatAttachment[],
  onEvent: (event: CompanionStreamEvent) => void,
  signal?: AbortSignal,
): Promise<void> {
  const response = await fetch(serviceUrl(`${BASE}/conversations/${conversationId}/chat`), {
    method: 'POST',
    headers: directHeaders({ Accept: 'text/event-stream' }),
    body: JSON.stringify({ message, attachments }),
    signal,
  })
  await readCompanionStream(response, onEvent)
}

/**
 * Reads a companion event stream: blocks separated by a blank line, taken only when they begin with `data:`;
 * payloads that are empty or not JSON are skipped; delivery stops after `done` or `error`. A failed status or a
 * missing body becomes one `error` event with the JSON body's `message`, else the Chinese text for the status.
 */
export async function readCompanionStream(
  response: Response,
  onEvent: (event: CompanionStreamEvent) => void,
): Promise<void> {
  if (!response.ok || !response.body) {
    onEvent({ error: response.ok ? '服务没有返回内容' : errorText(await responseError(response)) })
    return
  }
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
        const block = buffer.slice(0, cut).trim()
        buffer = buffer.slice(cut + 2)
        if (!block.startsWith('data:')) continue
        const payload = block.slice(5).trim()
        if (!payload) continue
        let event: CompanionStreamEvent
        try {
          event = JSON.parse(payload) as CompanionStreamEvent
        } catch {
          continue
        }
        if (!event || typeof event !== 'object') continue
        onEvent(event)
        if (event.done || event.error) return
      }
    }
  } finally {
    reader.cancel().catch(() => undefined)
    reader.releaseLock()
  }
}
