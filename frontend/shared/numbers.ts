// The one way the interface writes a count with digit grouping — "12,345" — whatever the machine's own locale
// (a German one would write "12.345").
const countFormat = new Intl.NumberFormat('zh-CN', { maximumFractionDigits: 0 })

/** A whole count with zh-CN digit grouping; anything that is not a finite number reads as 0. */
export function formatCount(value: number | null | undefined): string {
  const n = Number(value)
  return countFormat.format(Number.isFinite(n) ? n : 0)
}
