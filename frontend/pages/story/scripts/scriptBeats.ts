// Beat rules of the script editor: new beats, type changes, what a save sends, jump targets and line delivery.
import type { Beat, BeatPayload, BeatSave, BeatType, ChoiceOption } from '@/api/scripts'

/** A beat of the editor's working copy: its record plus a local key that stays stable while the list changes. */
/** The longest beat text and speaker name the service stores (it counts characters; the boxes count UTF-16 units). */
export const BEAT_TEXT_MAX = 10000
export const SPEAKER_NAME_MAX = 100

export interface WorkingBeat {
  key: number
  id: number | null
  beat_type: BeatType
  speaker_setting_id: number | null
  speaker_name: string | null
  text: string
  payload: BeatPayload
}

export const BEAT_TYPES: { value: BeatType; label: string }[] = [
  { value: 'narration', label: '旁白' },
  { value: 'line', label: '对白' },
  { value: 'choice', label: '选择' },
  { value: 'marker', label: '标记' },
  { value: 'note', label: '备注' },
]

export const MARKER_KINDS = ['演出', '伏笔', '教学', '钩子', '舱位'] as const

export const TEXT_PLACEHOLDERS: Record<BeatType, string> = {
  narration: '旁白 / 画面描述…',
  line: '台词…',
  choice: '选择提示语（可选）…',
  marker: '标记内容（伏笔/演出提示/钩子）…',
  note: '作者备注（不导出）…',
}

export function beatTypeLabel(type: string): string {
  return BEAT_TYPES.find((t) => t.value === type)?.label ?? type
}

// A deep copy the working beat owns; records from the page arrive as reactive proxies, which structuredClone refuses.
function clonePayload(payload: BeatPayload): BeatPayload {
  return JSON.parse(JSON.stringify(payload)) as BeatPayload
}

let lastKey = 0
/** A key no other working beat of this document has. */
export function nextBeatKey(): number {
  lastKey += 1
  return lastKey
}

/** A new beat: no id, the given type, speaker empty for a line and "旁白" otherwise, empty text and payload. */
export function newBeat(type: BeatType = 'narration'): WorkingBeat {
  return {
    key: nextBeatKey(),
    id: null,
    beat_type: type,
    speaker_setting_id: null,
    speaker_name: type === 'line' ? '' : '旁白',
    text: '',
    payload: {},
  }
}

/** A stored beat taken into the working copy with a fresh key. */
export function workingBeat(beat: Beat): WorkingBeat {
  return {
    key: nextBeatKey(),
    id: typeof beat.id === 'number' ? beat.id : null,
    beat_type: beat.beat_type,
    speaker_setting_id: beat.speaker_setting_id ?? null,
    speaker_name: beat.speaker_name ?? null,
    text: beat.text ?? '',
    payload: beat.payload && typeof beat.payload === 'object' ? clonePayload(beat.payload) : {},
  }
}

/** The working copy of a scene: its beats, or a single new narration beat when it has none. */
export function workingBeatsOf(beats: Beat[] | undefined): WorkingBeat[] {
  return beats && beats.length > 0 ? beats.map(workingBeat) : [newBeat('narration')]
}

/** The changes a type change makes to a beat (speaker and, for a choice, its first option). */
export function typeChange(beat: WorkingBeat, type: BeatType): Partial<WorkingBeat> {
  const change: Partial<WorkingBeat> = { beat_type: type }
  const speaker = beat.speaker_name ?? ''
  if (type === 'line' && speaker === '旁白') change.speaker_name = ''
  if (type !== 'line' && speaker === '') change.speaker_name = '旁白'
  if (type === 'choice' && !(Array.isArray(beat.payload.options) && beat.payload.options.length > 0)) {
    change.payload = { ...beat.payload, options: [{ text: '', next: 'end' }] }
  }
  return change
}

/** The type of the beat Enter inserts after `beat`: a line after a line, else narration. */
export function followingType(beat: WorkingBeat): BeatType {
  return beat.beat_type === 'line' ? 'line' : 'narration'
}

/** What the batch save sends for a beat. */
export function beatSavePayload(beat: WorkingBeat): BeatSave {
  return {
    id: beat.id ?? null,
    beat_type: beat.beat_type,
    speaker_setting_id: beat.speaker_setting_id ?? null,
    speaker_name: beat.speaker_name ?? null,
    text: beat.text ?? '',
    payload: beat.payload ?? {},
  }
}

/** A beat the AI drafted, taken in as a new beat with the defaults for what it left out. */
export function draftedBeat(beat: Partial<Beat>): WorkingBeat {
  const type = BEAT_TYPES.some((t) => t.value === beat.beat_type) ? (beat.beat_type as BeatType) : 'narration'
  return {
    ...newBeat(type),
    speaker_name: beat.speaker_name ?? '旁白',
    speaker_setting_id: beat.speaker_setting_id ?? null,
    text: beat.text ?? '',
    payload: beat.payload && typeof beat.payload === 'object' ? clonePayload(beat.payload) : {},
  }
}

export interface JumpTarget {
  /** The beat id as text: targets are compared as strings, whether `next` holds a number or a string. */
  value: string
  label: string
}

/** The stored narration, line and choice beats a choice may jump to, labelled "{k}. {text}". */
export function jumpTargets(beats: WorkingBeat[]): JumpTarget[] {
  const out: JumpTarget[] = []
  for (const b of beats) {
    if (b.id == null || !['narration', 'line', 'choice'].includes(b.beat_type)) continue
    const text = Array.from(b.text ?? '')
    out.push({ value: String(b.id), label: `${out.length + 1}. ${text.length ? text.slice(0, 12).join('') : '（空）'}` })
  }
  return out
}

/** Compares two jump targets (ids may arrive as numbers or strings). */
export function sameTarget(a: unknown, b: unknown): boolean {
  return a != null && b != null && String(a) === String(b)
}

export type Delivery = 'normal' | 'os' | 'vo' | 'tone'

export const DELIVERY_OPTIONS: { value: Delivery; label: string }[] = [
  { value: 'normal', label: '正常' },
  { value: 'os', label: 'OS 内心' },
  { value: 'vo', label: 'VO 画外' },
  { value: 'tone', label: '语气…' },
]

/** The delivery a line's payload shows: OS, else VO, else a non-empty tone, else normal. */
export function deliveryOf(payload: BeatPayload): Delivery {
  if (payload.os) return 'os'
  if (payload.vo) return 'vo'
  if (typeof payload.tone === 'string' && payload.tone !== '') return 'tone'
  return 'normal'
}

/** The payload after choosing a delivery: the chosen one set, the other two cleared. */
export function withDelivery(payload: BeatPayload, delivery: Delivery, tone = ''): BeatPayload {
  const next: BeatPayload = { ...payload }
  delete next.os
  delete next.vo
  delete next.tone
  if (delivery === 'os') next.os = true
  if (delivery === 'vo') next.vo = true
  if (delivery === 'tone') next.tone = tone
  return next
}

/** The options after starring the one at `index` (all others unstarred). */
export function starOption(options: ChoiceOption[], index: number): ChoiceOption[] {
  return options.map((o, i) => ({ ...o, starred: i === index }))
}

/** Letter of an option by position: A, B, C… */
export function optionLetter(index: number): string {
  return String.fromCharCode(65 + (index % 26))
}
