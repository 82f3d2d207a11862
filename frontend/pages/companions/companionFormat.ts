// Pure rules of the companion page: reference kinds and the quote line sent with attachments, "@" typed at the end
// of the input, the six-attachment limit, and the relative and clock times of conversations and messages.

export const MAX_ATTACHMENTS = 6

export const REFERENCE_KINDS = [
  { kind: 'book', label: '作品', source: 'books' },
  { kind: 'chapter', label: '章节', source: 'chapters' },
  { kind: 'custom_note', label: '笔记', source: 'custom_notes' },
  { kind: 'quick_note', label: '闪念', source: 'quick_notes' },
] as const

export type ReferenceKind = (typeof REFERENCE_KINDS)[number]['kind']

export interface ChosenReference {
  kind: string
  id: number
  name: string
}

/** Label of a reference kind; "资源" for any other. */
export function kindLabel(kind: string): string {
  return REFERENCE_KINDS.find((k) => k.kind === kind)?.label ?? '资源'
}

/** The text sent: with attachments, "> 📎 引用：{label}「{name}」、…", a blank line, then the text. */
export function withQuotePrefix(text: string, attachments: ChosenReference[]): string {
  if (!attachments.length) return text
  const quoted = attachments.map((a) => `${kindLabel(a.kind)}「${a.name}」`).join('、')
  return `> 📎 引用：${quoted}\n\n${text}`
}

/** When `next` is `previous` with one "@" typed at its end, the text without it; otherwise null. */
export function atTypedAtEnd(previous: string, next: string): string | null {
  if (next.length === previous.length + 1 && next.endsWith('@') && next.startsWith(previous)) return previous
  return null
}

/** Adds or removes an entry; a seventh is refused (the list is returned unchanged with `refused`). */
export function toggleReference(
  list: ChosenReference[],
  entry: ChosenReference,
): { list: ChosenReference[]; refused: boolean } {
  const at = list.findIndex((a) => a.kind === entry.kind && a.id === entry.id)
  if (at >= 0) return { list: list.filter((_, i) => i !== at), refused: false }
  if (list.length >= MAX_ATTACHMENTS) return { list, refused: true }
  return { list: [...list, entry], refused: false }
}

function two(n: number): string {
  return String(n).padStart(2, '0')
}

/** "刚刚", "{n}分钟前", "{n}小时前", "{n}天前", else month/day. */
export function relativeTime(iso: string | null | undefined, now: number = Date.now()): string {
  if (!iso) return ''
  const t = Date.parse(iso)
  if (Number.isNaN(t)) return ''
  const seconds = Math.max(0, Math.floor((now - t) / 1000))
  if (seconds < 60) return '刚刚'
  if (seconds < 3600) return `${Math.floor(seconds / 60)}分钟前`
  if (seconds < 86400) return `${Math.floor(seconds / 3600)}小时前`
  if (seconds < 7 * 86400) return `${Math.floor(seconds / 86400)}天前`
  const d = new Date(t)
  return `${d.getMonth() + 1}/${d.getDate()}`
}

/** HH:MM of a time, 24-hour. */
export function clockTime(iso: string | null | undefined): string {
  if (!iso) return ''
  const d = new Date(iso)
  if (Number.isNaN(d.getTime())) return ''
  return `${two(d.getHours())}:${two(d.getMinutes())}`
}

/** The send shortcut as shown in the placeholder. */
export function sendShortcutLabel(platform: string = typeof navigator === 'undefined' ? '' : navigator.platform): string {
  return /mac/i.test(platform) ? '⌘ + ↵' : 'Ctrl + Enter'
}
