// Storyboard calls (漫剧分镜): a chapter split into shots, then pictures, voices, clips, a consistency check and the
// composed film, each a job on the service that the page follows by polling.
import { api, type ApiEnvelope } from '@/core/http'

export type StoryboardStatus = 'pending' | 'generating' | 'shots_ready' | 'rendering' | 'images_ready' | 'failed'
export type AuditStatus = 'auditing' | 'pass' | 'repaired' | 'fail' | 'skipped'

export interface AuditReport {
  verdicts?: { issues?: string[] }[]
  recheck?: Record<string, string[]>
}

export interface Shot {
  id: number
  order_index: number
  duration_sec: number
  status?: string | null
  image_url?: string | null
  video_status?: string | null
  video_url?: string | null
  scene_key?: string | null
  shot_type?: string | null
  camera?: string | null
  emotion?: string | null
  character_names?: string[]
  scene_desc?: string | null
  action_desc?: string | null
  speaker?: string | null
  dialogue?: string | null
  dialogue_audio_url?: string | null
  /** `failed` when the last voicing of the line failed (it is voiced again by the next "生成配音"). */
  dialogue_audio_status?: string | null
  narration?: string | null
  narration_audio_url?: string | null
  narration_audio_status?: string | null
  audit_status?: AuditStatus | null
  audit_report?: AuditReport | null
}

export interface StoryboardCharacter {
  name: string
  setting_id: number | null
  face?: string | null
  has_face: boolean
  has_turnaround: boolean
  shot_count: number
}

export interface Storyboard {
  id: number
  status: StoryboardStatus | string
  error_message?: string | null
  chapter_name?: string | null
  chapter_end_name?: string | null
  /** How many chapters the adaptation reads, from this one on (1, 3 or 5). */
  span?: number | null
  logline?: string | null
  shots: Shot[]
  characters: StoryboardCharacter[]
  scenes?: Record<string, { name?: string; base?: string }>
  audio_status?: string | null
  /** Why the last drawing left shots without pictures, when one reason holds for all (today's quota). */
  images_error?: string | null
  compose_status?: string | null
  /** How far composing has got, 0 to 100, while `compose_status` is `rendering` (null before the first report). */
  compose_progress?: number | null
  consistency_status?: string | null
  output_video_url?: string | null
}

export interface SetupCharactersResult {
  characters: StoryboardCharacter[]
  created: string[]
  not_found: string[]
}

const base = '/api/mobile/manju'

/** The storyboard of a chapter, or null when none exists. */
export async function getChapterStoryboard(chapterId: number): Promise<Storyboard | null> {
  const res = await api.get<ApiEnvelope<Storyboard | null>>(`${base}/chapters/${chapterId}/storyboard`)
  return res.data?.data ?? null
}

/** Starts (or, for an existing one, restarts) the adaptation of `span` chapters from this one. */
export async function createStoryboard(chapterId: number, span: 1 | 3 | 5): Promise<{ id: number; status: string }> {
  const res = await api.post<ApiEnvelope<{ id: number; status: string }>>(`${base}/chapters/${chapterId}/storyboard`, { span })
  return res.data.data as NonNullable<typeof res.data.data>
}

export async function getStoryboard(id: number): Promise<Storyboard> {
  const res = await api.get<ApiEnvelope<Storyboard>>(`${base}/storyboards/${id}`)
  return res.data.data as NonNullable<typeof res.data.data>
}

export async function retryStoryboard(id: number): Promise<{ id: number; status: string }> {
  const res = await api.post<ApiEnvelope<{ id: number; status: string }>>(`${base}/storyboards/${id}/retry`)
  return res.data.data as NonNullable<typeof res.data.data>
}

export async function renderImages(id: number): Promise<{ status: string; pending_shots: number }> {
  const res = await api.post<ApiEnvelope<{ status: string; pending_shots: number }>>(`${base}/storyboards/${id}/render-images`)
  return res.data.data as NonNullable<typeof res.data.data>
}

export async function renderAudio(id: number): Promise<void> {
  await api.post(`${base}/storyboards/${id}/render-audio`)
}

export async function renderShotVideo(shotId: number): Promise<void> {
  await api.post(`${base}/shots/${shotId}/render-video`)
}

export async function composeStoryboard(id: number): Promise<void> {
  await api.post(`${base}/storyboards/${id}/compose`)
}

export async function auditStoryboard(id: number): Promise<void> {
  await api.post(`${base}/storyboards/${id}/audit`)
}

export async function rematchCharacters(id: number): Promise<StoryboardCharacter[]> {
  const res = await api.post<ApiEnvelope<{ characters?: StoryboardCharacter[] }>>(`${base}/storyboards/${id}/rematch`)
  return res.data?.data?.characters ?? []
}

/** Reading the chapter for each name takes the service a while, hence the long timeout. */
export async function setupCharacters(id: number, names: string[]): Promise<SetupCharactersResult> {
  const res = await api.post<ApiEnvelope<Partial<SetupCharactersResult>>>(
    `${base}/storyboards/${id}/setup-characters`,
    { names },
    { timeout: 180_000 },
  )
  const d = res.data?.data ?? {}
  return { characters: d.characters ?? [], created: d.created ?? [], not_found: d.not_found ?? [] }
}
