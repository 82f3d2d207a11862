// The chapter's AI calls: streamed continuation and questions, inline rewrites and scene templates, polishing,
// the consistency check and the reference suggestions.
import { api, type ApiEnvelope } from '@/core/http'
import { postEventStream, type StreamEvent } from '@/core/sse'
import type { SettingType } from './worldbuilding'

const base = '/api/mobile/notebook'

export type { StreamEvent }

/** A failure reported inside a successful answer (envelope `code` other than 200). */
export class AiEnvelopeError extends Error {
  constructor(
    message: string,
    readonly code: number,
  ) {
    super(message)
    this.name = 'AiEnvelopeError'
  }
}

/** The payload of an enveloped answer; an envelope whose `code` is present and not 200 fails with its message. */
function checked<T>(body: ApiEnvelope<T> | undefined, fallback: string): T | undefined {
  const code = body?.code
  if (code !== undefined && code !== null && Number(code) !== 200) {
    throw new AiEnvelopeError(typeof body?.message === 'string' && body.message ? body.message : fallback, Number(code))
  }
  return body?.data
}

// ----- streamed calls -----------------------------------------------------------------------------------------

export interface StreamOutcome {
  conversationId: number | null
}

/**
 * Follows a streamed answer: every non-empty "chunk" goes to `onPiece`; "done" (or the end of the stream) is
 * success, "error" fails with its message.
 */
async function followStream(
  path: string,
  body: Record<string, unknown>,
  onPiece: (piece: string) => void,
  signal?: AbortSignal,
): Promise<StreamOutcome> {
  let startId: number | null = null
  let doneId: number | null = null
  let failure: string | null = null
  await postEventStream(
    path,
    body,
    (event) => {
      if (event.type === 'chunk') {
        if (typeof event.content === 'string' && event.content) onPiece(event.content)
      } else if (event.type === 'start') {
        if (typeof event.conversation_id === 'number') startId = event.conversation_id
      } else if (event.type === 'error') {
        failure = typeof event.message === 'string' && event.message ? event.message : 'AI 处理失败'
        return true
      } else if (event.type === 'done') {
        if (typeof event.conversation_id === 'number') doneId = event.conversation_id
        return true
      }
      return false
    },
    { signal },
  )
  if (failure !== null) throw new Error(failure)
  return { conversationId: doneId ?? startId }
}

export interface ContinueOptions {
  style?: string
  signal?: AbortSignal
}

export async function continueChapterStream(
  chapterId: number,
  cursorText: string,
  length: number,
  onPiece: (piece: string) => void,
  options: ContinueOptions = {},
): Promise<void> {
  const body: Record<string, unknown> = { cursor_text: cursorText, length }
  if (options.style) body.style = options.style
  await followStream(`${base}/chapters/${chapterId}/continue`, body, onPiece, options.signal)
}

export async function askChapterStream(
  chapterId: number,
  question: string,
  onPiece: (piece: string) => void,
  signal?: AbortSignal,
): Promise<StreamOutcome> {
  return followStream(`${base}/chapters/${chapterId}/ask`, { question }, onPiece, signal)
}

export interface ChatMessage {
  role: 'user' | 'assistant'
  content: string
}
export interface ChapterAiHistory {
  conversationId: number | null
  messages: ChatMessage[]
}

export async function fetchChapterAiHistory(chapterId: number): Promise<ChapterAiHistory> {
  const res = await api.get<ApiEnvelope<{ conversation_id?: number | null; messages?: ChatMessage[] }>>(
    `${base}/chapters/${chapterId}/ai-history`,
  )
  const data = res.data?.data
  return {
    conversationId: typeof data?.conversation_id === 'number' ? data.conversation_id : null,
    messages: Array.isArray(data?.messages) ? data.messages : [],
  }
}

// ----- rewriting, scenes, polish ------------------------------------------------------------------------------

export async function inlineEdit(chapterId: number, prompt: string, selection: string, context: string): Promise<string> {
  const res = await api.post<ApiEnvelope<{ result?: string }>>(`${base}/chapters/${chapterId}/inline-edit`, {
    prompt,
    selection,
    context,
  })
  return checked(res.data, 'AI 处理失败')?.result ?? ''
}

export type AiSceneIcon =
  | 'flame-outline'
  | 'beaker-outline'
  | 'shield-outline'
  | 'apps-outline'
  | 'person-add-outline'
  | 'glasses-outline'
  | 'chatbubbles-outline'
  | 'image-outline'

export interface AiScene {
  id: number
  slug: string
  name: string
  description?: string
  icon?: string
}

export interface AiSceneList {
  items: AiScene[]
  categories: unknown[]
}

export async function listAiScenes(): Promise<AiSceneList> {
  const res = await api.get<ApiEnvelope<{ items?: AiScene[]; categories?: unknown[] }>>(`${base}/ai-scenes`)
  const data = checked(res.data, '加载场景模板失败')
  return {
    items: Array.isArray(data?.items) ? data.items : [],
    categories: Array.isArray(data?.categories) ? data.categories : [],
  }
}

export interface SceneResult {
  result: string
  scene?: { name?: string }
}

export async function applyScene(chapterId: number, slug: string, selection: string, context: string): Promise<SceneResult> {
  const res = await api.post<ApiEnvelope<SceneResult>>(`${base}/chapters/${chapterId}/scene-apply`, {
    slug,
    selection,
    context,
  })
  const data = checked(res.data, 'AI 处理失败')
  return { result: data?.result ?? '', scene: data?.scene }
}

export type PolishStyle = 'natural' | 'expressive' | 'concise' | 'formal'

export async function polishText(text: string, style: PolishStyle = 'natural', chapterId?: number): Promise<string> {
  const body: Record<string, unknown> = { content: text, style }
  if (chapterId !== undefined && chapterId !== null) body.chapter_id = chapterId
  const res = await api.post<ApiEnvelope<{ polished?: string }>>(`${base}/polish`, body)
  return checked(res.data, '润色失败')?.polished ?? ''
}

// ----- consistency check --------------------------------------------------------------------------------------

export type ConsistencyScope = 'current' | 'with_prev_3' | 'whole_book'

export interface ConsistencyIssue {
  severity: 'high' | 'medium' | 'low'
  issue: string
  evidence_chapter: string
  evidence_setting: string
  suggestion?: string
}

export interface ConsistencyReport {
  chapters_count: number
  message?: string
  issues: ConsistencyIssue[]
}

/**
 * A whole-book check can take a minute on the remote service (its own loading text says so), longer than the
 * client's default 30 s: this call waits up to 120 s.
 */
export const CONSISTENCY_TIMEOUT_MS = 120_000

export async function consistencyCheck(chapterId: number, scope: ConsistencyScope = 'current'): Promise<ConsistencyReport> {
  const res = await api.post<ApiEnvelope<ConsistencyReport>>(
    `${base}/chapters/${chapterId}/consistency-check`,
    { scope },
    { timeout: CONSISTENCY_TIMEOUT_MS },
  )
  const data = checked(res.data, '检文失败')
  return {
    chapters_count: Number(data?.chapters_count) || 0,
    message: data?.message,
    issues: Array.isArray(data?.issues) ? data.issues : [],
  }
}

// ----- reference suggestions ----------------------------------------------------------------------------------

export interface ChapterSuggestion {
  id: number
  setting_id: number | null
  setting_name: string
  setting_type: SettingType | string
  suggested_name: string
  is_new: boolean
  context_snippet: string
  source: string
  confidence?: number
}

export async function listChapterSuggestions(chapterId: number): Promise<{ items: ChapterSuggestion[]; total: number }> {
  const res = await api.get<ApiEnvelope<{ items?: ChapterSuggestion[]; total?: number }>>(
    `${base}/chapters/${chapterId}/suggestions`,
  )
  const data = res.data?.data
  return { items: Array.isArray(data?.items) ? data.items : [], total: Number(data?.total) || 0 }
}

export async function aiScanMentions(chapterId: number): Promise<{ added: number; total_proposed: number }> {
  const res = await api.post<ApiEnvelope<{ added?: number; total_proposed?: number }>>(
    `${base}/chapters/${chapterId}/ai-scan-mentions`,
  )
  const data = res.data?.data
  return { added: Number(data?.added) || 0, total_proposed: Number(data?.total_proposed) || 0 }
}

export async function ignoreSuggestion(suggestionId: number): Promise<void> {
  await api.post(`${base}/suggestions/${suggestionId}/ignore`)
}

export async function batchSuggestions(ids: number[], action: 'accept' | 'ignore'): Promise<{ processed: number; action: string }> {
  const res = await api.post<ApiEnvelope<{ processed?: number; action?: string }>>(`${base}/suggestions/batch`, {
    ids,
    action,
  })
  const data = res.data?.data
  return { processed: Number(data?.processed) || 0, action: data?.action ?? action }
}
