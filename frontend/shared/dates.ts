// The one way the interface writes a calendar date — "2026年12月15日" — whatever the machine's own locale.
const dateFormat = new Intl.DateTimeFormat('zh-CN', { year: 'numeric', month: 'long', day: 'numeric' })
const timeFormat = new Intl.DateTimeFormat('zh-CN', { hour: '2-digit', minute: '2-digit', hour12: false })

type DateInput = Date | string | number | null | undefined

function toTime(value: DateInput): number {
  if (value === null || value === undefined || value === '') return NaN
  if (value instanceof Date) return value.getTime()
  return typeof value === 'number' ? value : Date.parse(value)
}

/** "2026年12月15日" in local time, or '' for a missing or unreadable date. */
export function formatDate(value: DateInput): string {
  const t = toTime(value)
  return Number.isNaN(t) ? '' : dateFormat.format(t)
}

/** "2026年12月15日 08:05" in local time, or '' for a missing or unreadable moment. */
export function formatDateTime(value: DateInput): string {
  const t = toTime(value)
  return Number.isNaN(t) ? '' : `${dateFormat.format(t)} ${timeFormat.format(t)}`
}
