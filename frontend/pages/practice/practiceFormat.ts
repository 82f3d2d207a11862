// Pure rules of the practice pages: the prompt parser behind the renderer, type glyphs, relative times, challenge
// deadlines, the submit gate, the share texts (safe title, saved path) and the passage-share button's geometry.
import { countNonWhitespace } from '@/shared/textCount'
import { formatDate } from '@/shared/dates'

export const TYPE_GLYPHS: Record<string, string> = {
  santi: '三',
  freedom: '自',
  scene: '景',
  dialogue: '言',
  character: '人',
  prompt: '题',
  short: '短',
  poem: '诗',
  diary: '记',
  micro: '微',
  rewrite: '改',
}

/** The glyph shown in place of a type's banner: by `url`, "题" for any other or none. */
export function typeGlyph(url: string | null | undefined): string {
  return (url && Object.prototype.hasOwnProperty.call(TYPE_GLYPHS, url) ? TYPE_GLYPHS[url] : undefined) ?? '题'
}

export const PROMPT_LABELS: Record<string, string> = {
  scene: '场景',
  scenes: '场景',
  setting: '场景',
  context: '背景',
  background: '背景',
  topic: '主题',
  prompt: '题目',
  tips: '提示',
  hint: '提示',
  goal: '目标',
  task: '任务',
  words: '关键词',
  word_a: '词 A',
  word_b: '词 B',
  word_c: '词 C',
  characters: '人物',
  character: '人物',
  characterA: '角色 A',
  characterB: '角色 B',
  sense: '感官',
  senses: '感官',
  timepoints: '时间点',
  timeline: '时间线',
  original: '原文',
  limit: '字数限制',
  word_limit: '字数限制',
  meter: '韵律',
  rhyme: '押韵',
  inspiration: '灵感',
}

export function promptLabel(key: string): string {
  return Object.prototype.hasOwnProperty.call(PROMPT_LABELS, key) ? PROMPT_LABELS[key] : key
}

export type PromptValue = { kind: 'list'; items: string[] } | { kind: 'text'; text: string }
export interface PromptRow {
  key: string
  label: string
  value: PromptValue
}
export type ParsedPrompt = { kind: 'paragraph'; text: string } | { kind: 'fields'; rows: PromptRow[] }

const UNICODE_ESCAPE = /\\u([0-9a-fA-F]{4})/g

/** Every literal backslash-u-four-hex escape replaced by the character it names. */
export function replaceUnicodeEscapes(text: string): string {
  return text.replace(UNICODE_ESCAPE, (_, hex: string) => String.fromCharCode(parseInt(hex, 16)))
}

function isPlainObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v)
}

function tryParse(text: string): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(text) }
  } catch {
    return { ok: false }
  }
}

function valueText(v: unknown): string {
  if (v === null || v === undefined) return ''
  if (typeof v === 'string') return replaceUnicodeEscapes(v)
  if (typeof v === 'number' || typeof v === 'boolean') return String(v)
  return JSON.stringify(v)
}

function fieldSet(text: string): Record<string, unknown> | null {
  const first = tryParse(text)
  if (first.ok) {
    if (isPlainObject(first.value)) return first.value
    if (typeof first.value === 'string') {
      const second = tryParse(first.value)
      if (second.ok && isPlainObject(second.value)) return second.value
    }
  }
  if (text.startsWith('{')) {
    const again = tryParse(replaceUnicodeEscapes(text))
    if (again.ok && isPlainObject(again.value)) return again.value
  }
  return null
}

/** The prompt as rows of labelled fields, or as one paragraph when it holds no field set. */
export function parsePrompt(prompt: string | null | undefined): ParsedPrompt {
  const raw = prompt ?? ''
  let text = raw.trim()
  if (!text) return { kind: 'paragraph', text: '' }
  text = text
    .replace(/^```(?:json)?\s*/i, '')
    .replace(/```$/, '')
    .trim()
  const fields = fieldSet(text)
  if (!fields) return { kind: 'paragraph', text: replaceUnicodeEscapes(raw) }
  const rows: PromptRow[] = Object.keys(fields).map((key) => {
    const v = fields[key]
    const value: PromptValue = Array.isArray(v) ? { kind: 'list', items: v.map(valueText) } : { kind: 'text', text: valueText(v) }
    return { key, label: promptLabel(key), value }
  })
  return { kind: 'fields', rows }
}

const HOUR_MS = 3_600_000
const DAY_MS = 86_400_000

/** The local date of a time, one way everywhere ("2026年12月15日"). */
export function localDate(value: string | number | Date | null | undefined): string {
  return formatDate(value)
}

/** "{h} 小时前" under a day (at least 1), "{d} 天前" under 30 days, else the local date. */
export function relativeTime(value: string | null | undefined, now: number = Date.now()): string {
  if (!value) return ''
  const t = Date.parse(value)
  if (Number.isNaN(t)) return ''
  const d = now - t
  if (d < DAY_MS) return `${Math.max(1, Math.floor(d / HOUR_MS))} 小时前`
  if (d < 30 * DAY_MS) return `${Math.floor(d / DAY_MS)} 天前`
  return localDate(t)
}

/** A challenge's deadline label: "已结束", "还剩 {d} 天" or "还剩 {h} 小时"; '' without a deadline. */
export function deadlineLabel(deadline: string | null | undefined, now: number = Date.now()): string {
  if (!deadline) return ''
  const t = Date.parse(deadline)
  if (Number.isNaN(t)) return ''
  const r = t - now
  if (r < 0) return '已结束'
  const d = Math.floor(r / DAY_MS)
  return d >= 1 ? `还剩 ${d} 天` : `还剩 ${Math.floor(r / HOUR_MS)} 小时`
}

/** A description cut to `max` characters plus "…" when longer. */
export function cutText(text: string | null | undefined, max: number): string {
  const chars = Array.from(text ?? '')
  return chars.length > max ? `${chars.slice(0, max).join('')}…` : (text ?? '')
}

/** The practice count: non-whitespace UTF-16 code units, as the sprint counts. */
export function practiceCount(body: string): number {
  return countNonWhitespace(body)
}

export const MIN_SUBMIT_COUNT = 30

export function canSubmit(title: string, body: string, submitting: boolean): boolean {
  return !submitting && title.trim().length > 0 && practiceCount(body) >= MIN_SUBMIT_COUNT
}

/** `question_id` of the route, taken only when it is decimal digits alone. */
export function parseQuestionId(value: unknown): number | undefined {
  const v = Array.isArray(value) ? value[0] : value
  return typeof v === 'string' && /^\d+$/.test(v) ? Number(v) : undefined
}

/** The longest work text the service takes (it counts characters; the box counts UTF-16 units). */
export const PRACTICE_BODY_MAX = 20000

export function draftKey(practiceId: number, questionId: number | undefined): string {
  return `practice-draft:${practiceId}:${questionId === undefined ? 'na' : questionId}`
}

/** The score with one decimal. */
export function oneDecimal(n: number | null | undefined): string {
  return typeof n === 'number' && Number.isFinite(n) ? n.toFixed(1) : ''
}

/** The topic title fit for a file name: each of / \ : * ? " < > | becomes "_". */
export function safeTitle(title: string | null | undefined): string {
  return (title || '练笔').replace(/[/\\:*?"<>|]/g, '_')
}

/** "已保存到 {path}", a path over 60 characters shown as "…" and its last 58. */
export function savedPathText(path: string): string {
  const chars = Array.from(path)
  const shown = chars.length > 60 ? `…${chars.slice(-58).join('')}` : path
  return `已保存到 ${shown}`
}

export const PASSAGE_MIN = 4
export const PASSAGE_MAX = 400

/** The selected passage to share (trimmed, cut to 400), or null under 4 characters. */
export function sharePassage(selected: string | null | undefined): string | null {
  const text = (selected ?? '').trim()
  if (text.length < PASSAGE_MIN) return null
  return text.length > PASSAGE_MAX ? text.slice(0, PASSAGE_MAX) : text
}

/** Where the floating share button goes for a selection's bounding rectangle (viewport pixels). */
export function shareButtonPosition(rect: { left: number; top: number; width: number }): { x: number; y: number } {
  return { x: Math.max(8, rect.left + rect.width / 2 - 80), y: Math.max(8, rect.top - 40) }
}

export interface ScoreCardState {
  showScoreCard: boolean
  showGuidanceCard: boolean
  /** "扣 5 积分" for the author, "作者已评分" for others. */
  badge: string
  canStartScore: boolean
}

/** Which AI cards a viewer sees: the author always; others only the score card, once a score exists. */
export function scoreCardState(isAuthor: boolean, hasScore: boolean): ScoreCardState {
  return {
    showScoreCard: isAuthor || hasScore,
    showGuidanceCard: isAuthor,
    badge: isAuthor ? '扣 5 积分' : '作者已评分',
    canStartScore: isAuthor && !hasScore,
  }
}
