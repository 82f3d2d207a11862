// Practice calls: types and their current practice, history and question bank, the daily pick, challenges, works
// (topics) with likes, bookmarks and comments, and the paid score and guidance. One thin function per call.
import { api, serviceMessage, unwrap, type ApiEnvelope } from '@/core/http'

const BASE = '/api/mobile/practices'

export interface PracticeType {
  id: number
  /** The type's slug, used in routes and paths. */
  url: string
  name: string
  description?: string
  banner?: string | null
  difficulty?: string | number | null
  need_level?: number
  is_recommend?: boolean
}

export interface PracticeInfo {
  name?: string
  description?: string
  url?: string
}

export interface Practice {
  id: number
  title?: string
  /** The prompt: plain text or JSON fields (see parsePrompt). */
  content?: string
  deadline?: string | null
  participants_count?: number
  topics_count?: number
}

export interface PracticeQuestion {
  id: number
  content?: string
  difficulty?: string | number | null
  hint?: string | null
  tags?: string[]
  expected_min_words?: number | null
  expected_max_words?: number | null
}

export interface PracticeUser {
  id?: number
  name?: string | null
  avatar?: string | null
}

export interface PracticeTopic {
  id: number
  title?: string
  body?: string
  excerpt?: string
  user?: PracticeUser | null
  score_summary?: { total_score?: number | null } | null
  created_at?: string
  likes_count?: number
  comments_count?: number
  liked?: boolean
  collected?: boolean
  practice_info?: PracticeInfo | null
}

export interface ActivePractice {
  practice_info?: PracticeInfo
  practice?: Practice
  my_topic?: PracticeTopic
}

export interface DailyPractice {
  question: PracticeQuestion
  practice?: Practice | null
  practice_info?: PracticeInfo | null
  has_submitted_today?: boolean
  submitted_topic_id?: number | null
}

export interface Challenge {
  id: number
  name?: string
  practice_type?: { name?: string; url?: string } | null
  deadline?: string | null
  content_preview?: string | null
  participants_count?: number
  topics_count?: number
}

export type ChallengeFilter = 'active' | 'upcoming' | 'ended'

export interface LeaderboardEntry {
  rank: number
  user?: PracticeUser | null
  topic_title?: string
  total_score?: number
}

export interface ScoreBreakdown {
  content_quality?: number
  technique_application?: number
  topic_adherence?: number
  innovation_highlight?: number
}

export interface ScoreResult {
  topic_id: number
  practice_type: string
  total_score: number
  breakdown?: ScoreBreakdown | null
  strengths?: string | null
  improvements?: string | null
  suggestions?: string | null
  from_cache: boolean
  remaining_points: number
}

export interface PracticeComment {
  id: number
  user?: PracticeUser | null
  created_at?: string
  content?: string
}

export interface TopicAnswer {
  topic: PracticeTopic | null
  practice_info: PracticeInfo | null
}

export interface SubmitInput {
  title: string
  body: string
  question_id?: number
}

/** The "list" rule: `items` when present, else the payload itself when it is an array, else empty. */
export function listOf<T>(payload: unknown): T[] {
  if (payload && typeof payload === 'object' && !Array.isArray(payload)) {
    const items = (payload as { items?: unknown }).items
    if (Array.isArray(items)) return items as T[]
  }
  return Array.isArray(payload) ? (payload as T[]) : []
}

const typePath = (url: string, tail: string) => `${BASE}/types/${encodeURIComponent(url)}/${tail}`

export async function listTypes(): Promise<PracticeType[]> {
  return listOf<PracticeType>(unwrap((await api.get<ApiEnvelope<unknown>>(`${BASE}/types`)).data))
}

export async function listRecommendations(): Promise<PracticeType[]> {
  return listOf<PracticeType>(unwrap((await api.get<ApiEnvelope<unknown>>(`${BASE}/recommendations`)).data))
}

/** The type's current practice; an empty object when it has none. */
export async function getActivePractice(url: string): Promise<ActivePractice> {
  const data = unwrap((await api.get<ApiEnvelope<ActivePractice | null>>(typePath(url, 'active'))).data)
  return data && typeof data === 'object' ? data : {}
}

export async function listHistory(url: string): Promise<Practice[]> {
  return listOf<Practice>(unwrap((await api.get<ApiEnvelope<unknown>>(typePath(url, 'history'))).data))
}

export async function listQuestions(url: string): Promise<PracticeQuestion[]> {
  const data = unwrap((await api.get<ApiEnvelope<{ items?: PracticeQuestion[] }>>(typePath(url, 'questions'))).data)
  return Array.isArray(data?.items) ? data.items : []
}

/** The day's pick; any failure gives null. */
export async function getDaily(): Promise<DailyPractice | null> {
  try {
    const data = unwrap((await api.get<ApiEnvelope<DailyPractice | null>>(`${BASE}/daily`)).data)
    return data && typeof data === 'object' ? data : null
  } catch {
    return null
  }
}

export async function listChallenges(filter: ChallengeFilter): Promise<Challenge[]> {
  return listOf<Challenge>(unwrap((await api.get<ApiEnvelope<unknown>>(`${BASE}/challenges`, { params: { filter } })).data))
}

export async function getTopic(id: number): Promise<TopicAnswer> {
  const data = unwrap((await api.get<ApiEnvelope<Partial<TopicAnswer> | null>>(`${BASE}/topics/${id}`)).data)
  return { topic: data?.topic ?? null, practice_info: data?.practice_info ?? null }
}

export async function listMyTopics(page = 1, perPage = 30): Promise<{ items: PracticeTopic[]; total: number }> {
  const data = unwrap(
    (await api.get<ApiEnvelope<{ items?: PracticeTopic[]; total?: number }>>(`${BASE}/my/topics`, { params: { page, per_page: perPage } })).data,
  )
  return { items: Array.isArray(data?.items) ? data.items : [], total: typeof data?.total === 'number' ? data.total : 0 }
}

export async function listPracticeTopics(practiceId: number): Promise<PracticeTopic[]> {
  const data = unwrap((await api.get<ApiEnvelope<{ items?: PracticeTopic[] }>>(`${BASE}/${practiceId}/topics`)).data)
  return Array.isArray(data?.items) ? data.items : []
}

export const SUBMIT_ANSWER_INVALID = '提交成功但返回数据异常'

/** Submits a work; the answer must carry a numeric `id`, else the call fails. */
export async function submitTopic(practiceId: number, input: SubmitInput): Promise<PracticeTopic> {
  const body: Record<string, unknown> = { title: input.title, body: input.body }
  if (input.question_id !== undefined) body.question_id = input.question_id
  const res = await api.post<ApiEnvelope<{ topic?: PracticeTopic } | PracticeTopic>>(`${BASE}/${practiceId}/submit`, body)
  const data = unwrap(res.data) as { topic?: PracticeTopic } | PracticeTopic | undefined
  const topic = (data && typeof data === 'object' && 'topic' in data && data.topic ? data.topic : data) as PracticeTopic | undefined
  if (!topic || typeof topic !== 'object' || typeof topic.id !== 'number' || !Number.isFinite(topic.id)) {
    throw new Error(serviceMessage({ response: res }) ?? SUBMIT_ANSWER_INVALID)
  }
  return topic
}

/** One question of a bank; any failure gives null. */
export async function getQuestion(id: number): Promise<PracticeQuestion | null> {
  try {
    const data = unwrap((await api.get<ApiEnvelope<{ question?: PracticeQuestion } | PracticeQuestion>>(`${BASE}/questions/${id}`)).data)
    const q = data && typeof data === 'object' && 'question' in data && data.question ? data.question : data
    return q && typeof q === 'object' ? (q as PracticeQuestion) : null
  } catch {
    return null
  }
}

export async function scoreTopic(id: number): Promise<ScoreResult> {
  return unwrap((await api.post<ApiEnvelope<ScoreResult>>(`${BASE}/topics/${id}/score`)).data) as ScoreResult
}

export async function getGuidance(id: number): Promise<string> {
  const data = unwrap((await api.post<ApiEnvelope<{ guidance?: string }>>(`${BASE}/topics/${id}/guidance`)).data)
  return data?.guidance ?? ''
}

export async function listComments(id: number): Promise<PracticeComment[]> {
  const data = unwrap((await api.get<ApiEnvelope<{ items?: PracticeComment[] }>>(`${BASE}/topics/${id}/comments`)).data)
  return Array.isArray(data?.items) ? data.items : []
}

export async function addComment(id: number, content: string): Promise<PracticeComment> {
  const data = unwrap((await api.post<ApiEnvelope<{ comment: PracticeComment }>>(`${BASE}/topics/${id}/comments`, { content })).data)
  return data?.comment as PracticeComment
}

export async function toggleLike(id: number): Promise<{ liked: boolean; likes_count: number }> {
  return unwrap((await api.post<ApiEnvelope<{ liked: boolean; likes_count: number }>>(`${BASE}/topics/${id}/like`)).data) as {
    liked: boolean
    likes_count: number
  }
}

export async function toggleCollect(id: number): Promise<{ collected: boolean }> {
  return unwrap((await api.post<ApiEnvelope<{ collected: boolean }>>(`${BASE}/topics/${id}/collect`)).data) as { collected: boolean }
}

export async function getLeaderboard(practiceId: number): Promise<LeaderboardEntry[]> {
  return listOf<LeaderboardEntry>(unwrap((await api.get<ApiEnvelope<unknown>>(`${BASE}/${practiceId}/leaderboard`)).data))
}
