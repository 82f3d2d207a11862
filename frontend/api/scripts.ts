// Script workshop calls: scripts of acts, scenes and beats, their ledgers and snapshots, the checks, the AI helpers
// and the export download.
import { api, directHeaders, responseError, serviceMessage, serviceUrl, type ApiEnvelope } from '@/core/http'

export type ScriptType = 'game' | 'short_drama'
export type BeatType = 'narration' | 'line' | 'choice' | 'marker' | 'note'
export type TimeSlot = 'morning' | 'noon' | 'evening' | 'night' | ''
export type VarKind = 'flag' | 'affection' | 'stat' | 'item' | 'unlock'
/** Values of conditions and effects: booleans, integers or text (">=2", "+1"). */
export type KvValue = boolean | number | string
export type KvObject = Record<string, KvValue>

export interface ChoiceOption {
  text: string
  /** A beat id of the same scene, or `end`. */
  next: number | string
  starred?: boolean
  if?: KvObject
  effects?: KvObject
}

export interface BeatPayload {
  os?: boolean
  vo?: boolean
  tone?: string
  kind?: string
  options?: ChoiceOption[]
  effects?: KvObject
  next?: number | string
  [key: string]: unknown
}

export interface Beat {
  /** Absent or null until stored. */
  id?: number | null
  beat_type: BeatType
  speaker_setting_id?: number | null
  speaker_name?: string | null
  text?: string
  payload?: BeatPayload
}

export interface Scene {
  id: number
  code?: string
  title?: string
  interior?: boolean
  location?: string
  time_slot?: TimeSlot | string
  mood?: string
  cast?: number[]
  beats?: Beat[]
}

export interface Act {
  id: number
  title?: string
  scenes?: Scene[]
}

export interface Clue {
  id: number
  name: string
  /** `paid_off`, anything else is still open. */
  status?: string
  note?: string
}

export interface ScriptVar {
  id: number
  var_key: string
  var_kind: VarKind | string
}

export interface Script {
  id: number
  title: string
  script_type: ScriptType | string
  book_id?: number | null
  book_name?: string
  acts_count?: number
  updated_at?: string
  acts?: Act[]
  clues?: Clue[]
  vars?: ScriptVar[]
  meta?: { export_dir?: string; [key: string]: unknown }
}

export interface Snapshot {
  id: number
  label?: string
  beats_count?: number
  /** "YYYY-MM-DD HH:MM:SS", local time. */
  created_at?: string
}

export interface ValidationIssue {
  level: 'error' | 'warning'
  scene?: string
  message: string
  code?: string
}

export interface ValidationReport {
  errors: number
  warnings: number
  issues: ValidationIssue[]
}

export interface ConsistencyIssue {
  type: string
  scene?: string
  message: string
}

export interface ForeshadowReport {
  unpaid: { name: string; note?: string }[]
  unregistered: { name: string }[]
}

export interface NewScriptFields {
  title: string
  script_type: ScriptType
}

export interface AdaptRequest {
  chapter_id: number
  span: number
  title?: string
  hint?: string
}

export type ExportFormat = 'game_json' | 'docx' | 'markdown'

const base = '/api/mobile/script'

function items<T>(data: { items?: T[] } | undefined): T[] {
  return Array.isArray(data?.items) ? data.items : []
}

export async function listBookScripts(bookId: number): Promise<Script[]> {
  const res = await api.get<ApiEnvelope<{ items?: Script[] }>>(`${base}/books/${bookId}/scripts`)
  return items(res.data?.data)
}

export async function createBookScript(bookId: number, fields: NewScriptFields): Promise<Script> {
  const res = await api.post<ApiEnvelope<Script>>(`${base}/books/${bookId}/scripts`, fields)
  return res.data.data as Script
}

export async function listStandaloneScripts(): Promise<Script[]> {
  const res = await api.get<ApiEnvelope<{ items?: Script[] }>>(`${base}/standalone/scripts`)
  return items(res.data?.data)
}

export async function createStandaloneScript(fields: NewScriptFields): Promise<Script> {
  const res = await api.post<ApiEnvelope<Script>>(`${base}/standalone/scripts`, fields)
  return res.data.data as Script
}

/** The sample "雨夜便利店"; a book's when `bookId` is given, else standalone. */
export async function createSampleScript(bookId?: number): Promise<Script> {
  const res = await api.post<ApiEnvelope<Script>>(`${base}/example`, bookId ? { book_id: bookId } : {})
  return res.data.data as Script
}

export async function adaptChapters(bookId: number, request: AdaptRequest): Promise<{ id: number; scenes: number }> {
  const res = await api.post<ApiEnvelope<{ id: number; scenes: number }>>(
    `${base}/books/${bookId}/scripts/adapt`,
    request,
    { timeout: 300_000 },
  )
  return res.data.data as { id: number; scenes: number }
}

export async function getScript(id: number): Promise<Script> {
  const res = await api.get<ApiEnvelope<{ script: Script }>>(`${base}/scripts/${id}`)
  return (res.data.data as { script: Script }).script
}

export async function updateScript(id: number, fields: { title: string }): Promise<void> {
  await api.patch(`${base}/scripts/${id}`, fields)
}

export async function addAct(scriptId: number, title: string): Promise<Act> {
  const res = await api.post<ApiEnvelope<Act>>(`${base}/scripts/${scriptId}/acts`, { title })
  return res.data.data as Act
}

export async function renameAct(actId: number, title: string): Promise<void> {
  await api.patch(`${base}/acts/${actId}`, { title })
}

export async function addScene(actId: number, fields: { title: string; code: string }): Promise<Scene> {
  const res = await api.post<ApiEnvelope<Scene>>(`${base}/acts/${actId}/scenes`, fields)
  return res.data.data as Scene
}

export type ScenePatch = Partial<Pick<Scene, 'code' | 'title' | 'interior' | 'location' | 'time_slot' | 'cast'>>

export async function updateScene(sceneId: number, fields: ScenePatch): Promise<void> {
  await api.patch(`${base}/scenes/${sceneId}`, fields)
}

/** What the batch save sends for each beat (the whole list, in order). */
export interface BeatSave {
  id: number | null
  beat_type: BeatType
  speaker_setting_id: number | null
  speaker_name: string | null
  text: string
  payload: BeatPayload
}

export async function saveBeats(sceneId: number, beats: BeatSave[]): Promise<Beat[]> {
  const res = await api.post<ApiEnvelope<{ beats?: Beat[] }>>(`${base}/scenes/${sceneId}/beats/batch`, { beats })
  const stored = res.data?.data?.beats
  return Array.isArray(stored) ? stored : []
}

export async function addClue(scriptId: number, name: string): Promise<void> {
  await api.post(`${base}/scripts/${scriptId}/clues`, { name })
}

export async function deleteClue(clueId: number): Promise<void> {
  await api.delete(`${base}/clues/${clueId}`)
}

export async function registerVar(scriptId: number, varKey: string, varKind: VarKind): Promise<void> {
  await api.post(`${base}/scripts/${scriptId}/vars`, { var_key: varKey, var_kind: varKind })
}

export async function validateScript(scriptId: number): Promise<ValidationReport> {
  const res = await api.post<ApiEnvelope<Partial<ValidationReport>>>(`${base}/scripts/${scriptId}/validate`)
  const data = res.data?.data
  return {
    errors: data?.errors ?? 0,
    warnings: data?.warnings ?? 0,
    issues: Array.isArray(data?.issues) ? data.issues : [],
  }
}

export async function aiDraftBeats(sceneId: number, hint: string): Promise<Partial<Beat>[]> {
  const res = await api.post<ApiEnvelope<{ beats?: Partial<Beat>[] }>>(
    `${base}/scenes/${sceneId}/ai/draft`,
    { hint },
    { timeout: 120_000 },
  )
  const beats = res.data?.data?.beats
  return Array.isArray(beats) ? beats : []
}

export async function aiPolish(scriptId: number, text: string, instruction: string): Promise<string> {
  const res = await api.post<ApiEnvelope<{ text?: string }>>(
    `${base}/scripts/${scriptId}/ai/polish`,
    { text, instruction },
    { timeout: 90_000 },
  )
  const polished = res.data?.data?.text
  return typeof polished === 'string' ? polished : text
}

export async function aiConsistency(scriptId: number): Promise<ConsistencyIssue[]> {
  const res = await api.post<ApiEnvelope<{ issues?: ConsistencyIssue[] }>>(
    `${base}/scripts/${scriptId}/ai/consistency`,
    {},
    { timeout: 120_000 },
  )
  const issues = res.data?.data?.issues
  return Array.isArray(issues) ? issues : []
}

export async function aiForeshadow(scriptId: number): Promise<ForeshadowReport> {
  const res = await api.post<ApiEnvelope<Partial<ForeshadowReport>>>(
    `${base}/scripts/${scriptId}/ai/foreshadow`,
    {},
    { timeout: 120_000 },
  )
  const data = res.data?.data
  return {
    unpaid: Array.isArray(data?.unpaid) ? data.unpaid : [],
    unregistered: Array.isArray(data?.unregistered) ? data.unregistered : [],
  }
}

export async function listSnapshots(scriptId: number): Promise<Snapshot[]> {
  const res = await api.get<ApiEnvelope<{ items?: Snapshot[] }>>(`${base}/scripts/${scriptId}/snapshots`)
  return items(res.data?.data)
}

export async function createSnapshot(scriptId: number, label: string): Promise<number> {
  const res = await api.post<ApiEnvelope<{ id: number }>>(`${base}/scripts/${scriptId}/snapshots`, { label })
  return (res.data.data as { id: number }).id
}

export async function restoreSnapshot(scriptId: number, snapshotId: number): Promise<void> {
  await api.post(`${base}/scripts/${scriptId}/snapshots/${snapshotId}/restore`, {}, { timeout: 60_000 })
}

export async function pushToProject(scriptId: number, dir: string): Promise<{ written: number; committed: boolean }> {
  const res = await api.post<ApiEnvelope<{ written?: number; committed?: boolean }>>(
    `${base}/scripts/${scriptId}/push-project`,
    { dir },
    { timeout: 60_000 },
  )
  return { written: res.data?.data?.written ?? 0, committed: res.data?.data?.committed === true }
}

/**
 * The file name of a `Content-Disposition` header: `filename*` (RFC 5987) first, else `filename`, URI-decoded (the
 * raw value when it does not decode), reduced to its last path part so a name can never point into a folder.
 * Null when the header names no usable file.
 */
export function dispositionFileName(header: string | null): string | null {
  if (!header) return null
  const extended = /filename\*\s*=\s*(?:[\w-]+)?'[^']*'([^;]+)/i.exec(header)
  const plain = /filename\s*=\s*("([^"]*)"|[^;]+)/i.exec(header)
  const raw = (extended?.[1] ?? plain?.[2] ?? plain?.[1])?.trim()
  if (!raw) return null
  let name = raw
  try {
    name = decodeURIComponent(raw)
  } catch {
    name = raw
  }
  const base = name.split(/[\\/]/).pop()?.trim() ?? ''
  return base === '' || base === '.' || base === '..' ? null : base
}

/** The name an export is saved under when the response names none. */
export function defaultExportName(format: ExportFormat): string {
  return `script.${format === 'docx' ? 'docx' : format === 'markdown' ? 'md' : 'zip'}`
}

export interface ExportedFile {
  blob: Blob
  name: string
}

/**
 * The compiled script as a file, from a direct request (the client's base URL and token); fails with the service's
 * message (a refused export names the errors still open), else "导出失败".
 */
export async function exportScript(scriptId: number, format: ExportFormat): Promise<ExportedFile> {
  const res = await fetch(serviceUrl(`${base}/scripts/${scriptId}/export`), {
    method: 'POST',
    headers: directHeaders(),
    body: JSON.stringify({ format }),
  })
  if (!res.ok) {
    const failed = await responseError(res)
    throw serviceMessage(failed) ? failed : new Error('导出失败')
  }
  const blob = await res.blob()
  return { blob, name: dispositionFileName(res.headers.get('Content-Disposition')) ?? defaultExportName(format) }
}
