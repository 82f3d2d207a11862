// Display rules of outlines: status chips, setting references inside a synopsis, the background view, the import
// button's label and the copied Markdown.
import type { Outline, OutlineBackground, OutlineChapter, OutlineCharacter } from '@/api/outlines'
import type { Setting } from '@/api/worldbuilding'

const STATUS_LABELS: Record<string, string> = { pending: '生成中', done: '已完成', failed: '失败' }

/** Chip text of a status; another value is shown raw. */
export function statusLabel(status: string | undefined): string {
  if (!status) return ''
  return STATUS_LABELS[status] ?? status
}

export function outlineTitle(outline: Pick<Outline, 'title'>): string {
  return outline.title?.trim() ? outline.title : '未命名大纲'
}

/** "{month}/{day}" of a timestamp; empty when it cannot be read. */
export function monthDay(iso: string | undefined): string {
  if (!iso) return ''
  const d = new Date(iso)
  if (Number.isNaN(d.getTime())) return ''
  return `${d.getMonth() + 1}/${d.getDate()}`
}

/** The meta line of a list row: book, genre (when present), chapter count and date, joined by "·". */
export function listRowMeta(row: Outline): string {
  const parts: string[] = []
  if (row.book_name) parts.push(`📖 ${row.book_name}`)
  if (row.genre) parts.push(row.genre)
  parts.push(`${row.chapters_count ?? 0} 章`)
  const date = monthDay(row.created_at)
  if (date) parts.push(date)
  return parts.join(' · ')
}

/** Chapter number shown: its `index`, else its position plus one. */
export function chapterNumber(chapter: OutlineChapter, position: number): number {
  return typeof chapter.index === 'number' && Number.isFinite(chapter.index) ? chapter.index : position + 1
}

export type SummarySegment = { kind: 'text'; text: string } | { kind: 'ref'; name: string; id: number }

const REFERENCE = /@\[([^\]]*)\]\(setting:(\d+)\)/g

/** A synopsis cut into plain text and setting references, in order. */
export function summarySegments(summary: string | undefined): SummarySegment[] {
  const text = summary ?? ''
  const out: SummarySegment[] = []
  let last = 0
  for (const m of text.matchAll(REFERENCE)) {
    const at = m.index ?? 0
    if (at > last) out.push({ kind: 'text', text: text.slice(last, at) })
    out.push({ kind: 'ref', name: m[1], id: Number(m[2]) })
    last = at + m[0].length
  }
  if (last < text.length) out.push({ kind: 'text', text: text.slice(last) })
  return out
}

/** The reference text of a setting. A closing bracket in the name would end the reference early, so it is widened. */
export function settingReference(setting: Pick<Setting, 'id' | 'name'>): string {
  return `@[${setting.name.replace(/\]/g, '］')}](setting:${setting.id})`
}

/** The summary with a reference appended: trailing blanks removed, one space before (unless empty) and one after. */
export function insertReference(summary: string, setting: Pick<Setting, 'id' | 'name'>): string {
  const base = summary.replace(/\s+$/u, '')
  return `${base}${base ? ' ' : ''}${settingReference(setting)} `
}

const BACKGROUND_LABELS: Record<string, string> = {
  setting: '时空背景',
  world_rules: '世界规则',
  tone: '整体调性',
  power_system: '力量体系',
  factions: '势力格局',
}

export function backgroundLabel(key: string): string {
  return BACKGROUND_LABELS[key] ?? key
}

export interface BackgroundEntry {
  /** Bold heading: a block's key, or an object key's label; empty for a block without key. */
  heading: string
  text?: string
  items?: string[]
}

/** The right column's entries for either form of background. */
export function backgroundEntries(background: OutlineBackground | undefined | null): BackgroundEntry[] {
  if (!background) return []
  if (Array.isArray(background)) {
    return background.map((b) => ({ heading: b?.key ?? '', text: b?.value == null ? '' : String(b.value) }))
  }
  if (typeof background !== 'object') return []
  return Object.entries(background).map(([key, value]) =>
    Array.isArray(value)
      ? { heading: backgroundLabel(key), items: value.map(String) }
      : { heading: backgroundLabel(key), text: value == null ? '' : String(value) },
  )
}

function backgroundCount(background: OutlineBackground | undefined | null): number {
  if (!background) return 0
  if (Array.isArray(background)) return background.length
  return typeof background === 'object' ? Object.keys(background).length : 0
}

export interface ImportState {
  imported: number
  total: number
  label: string
}

/** How far the import into world building has come, and the button's label. */
export function importState(outline: Outline, running = false): ImportState {
  const c = outline.imported_counts
  const imported = (c?.characters ?? 0) + (c?.backgrounds ?? 0)
  const total = (outline.characters?.length ?? 0) + backgroundCount(outline.background)
  let label: string
  if (running) label = '导入中…'
  else if (imported === 0) label = '导入到zizu'
  else if (imported >= total) label = '已全部导入 ✓'
  else label = `继续导入（${total - imported} 项待入）`
  return { imported, total, label }
}

/** The lines of a character card that are present, with their labels. */
export function characterLines(card: OutlineCharacter): { label: string; text: string }[] {
  const fields: [keyof OutlineCharacter, string][] = [
    ['archetype', '构型'],
    ['frame', '外框'],
    ['core', '内核'],
    ['arc', '弧线'],
  ]
  return fields.filter(([k]) => !!card[k]).map(([k, label]) => ({ label, text: card[k] as string }))
}

/** The outline as Markdown for the clipboard. */
export function outlineMarkdown(outline: Outline): string {
  const lines: string[] = []
  lines.push(`# ${outline.title?.trim() ? outline.title : '大纲'}`, '')
  if (outline.logline) lines.push(`> ${outline.logline}`, '')
  lines.push('## 角色卡', '')
  for (const card of outline.characters ?? []) {
    lines.push(`### ${card.name ?? ''}${card.role ? ` （${card.role}）` : ''}`)
    for (const { label, text } of characterLines(card)) lines.push(`- ${label}：${text}`)
    lines.push('')
  }
  lines.push('## 章节梗概', '')
  ;(outline.chapters ?? []).forEach((chapter, i) => {
    lines.push(`### 第 ${chapterNumber(chapter, i)} 章 · ${chapter.title ?? ''}`, '', chapter.summary ?? '', '')
    if (chapter.key_events?.length) {
      lines.push('关键事件：')
      for (const e of chapter.key_events) lines.push(`- ${e}`)
      lines.push('')
    }
  })
  return lines.join('\n')
}

/** Tabs of the setting picker: "全部" then the seven types. */
export const PICKER_TABS: { key: string; label: string }[] = [
  { key: 'all', label: '全部' },
  { key: 'character', label: '人物' },
  { key: 'place', label: '场景' },
  { key: 'world', label: '世界' },
  { key: 'system', label: '体系' },
  { key: 'faction', label: '势力' },
  { key: 'item', label: '道具' },
  { key: 'timeline', label: '时间线' },
]

/** Settings of the tab (`all` for every type) whose name or summary holds the trimmed search, ignoring case. */
export function filterSettings(settings: readonly Setting[], tab: string, search: string): Setting[] {
  const q = search.trim().toLowerCase()
  return settings.filter((s) => {
    if (tab !== 'all' && s.type !== tab) return false
    if (!q) return true
    return s.name.toLowerCase().includes(q) || (s.summary ?? '').toLowerCase().includes(q)
  })
}

/** Count per tab key (`all` included); a type that does not occur has no entry. */
export function tabCounts(settings: readonly Setting[]): Record<string, number> {
  const counts: Record<string, number> = { all: settings.length }
  for (const s of settings) counts[s.type] = (counts[s.type] ?? 0) + 1
  return counts
}
