// Geometry of the statistics page's charts: the year heatmap (weeks as columns, Monday first) and the 30-day line.
// Dates are read from their YYYY-MM-DD parts, never parsed as UTC, so a day never shifts with the time zone.

export interface DayWords {
  date: string
  words: number
}

export interface HeatCell extends DayWords {
  level: 0 | 1 | 2 | 3 | 4
  tooltip: string
}

export interface Heatmap {
  /** Columns of seven cells (Monday to Sunday); null is an empty cell. */
  columns: (HeatCell | null)[][]
  /** Month labels over the columns where the month changes. */
  monthLabels: { column: number; label: string }[]
  /** Labels of rows 1, 3, 5 and 7 (the others empty). */
  rowLabels: string[]
}

export const ROW_LABELS = ['一', '', '三', '', '五', '', '日']

function parts(date: string): { year: number; month: number; day: number } {
  const [y, m, d] = date.split('-').map((p) => Number.parseInt(p, 10))
  return { year: y, month: m, day: d }
}

/** Monday 0 … Sunday 6 of a YYYY-MM-DD date, computed from its parts in the local calendar. */
export function weekdayIndex(date: string): number {
  const { year, month, day } = parts(date)
  return (new Date(year, month - 1, day).getDay() + 6) % 7
}

export function heatLevel(words: number): 0 | 1 | 2 | 3 | 4 {
  if (words <= 0) return 0
  if (words < 200) return 1
  if (words < 800) return 2
  if (words < 2000) return 3
  return 4
}

export function heatmapGrid(series: DayWords[]): Heatmap {
  const columns: (HeatCell | null)[][] = []
  if (series.length) {
    let column: (HeatCell | null)[] = new Array(weekdayIndex(series[0].date)).fill(null)
    for (const entry of series) {
      column.push({ ...entry, level: heatLevel(entry.words), tooltip: `${entry.date} · ${entry.words} 字` })
      if (column.length === 7) {
        columns.push(column)
        column = []
      }
    }
    if (column.length) {
      while (column.length < 7) column.push(null)
      columns.push(column)
    }
  }
  const monthLabels: { column: number; label: string }[] = []
  let last: number | null = null
  columns.forEach((col, index) => {
    const first = col.find((c): c is HeatCell => c !== null)
    if (!first) return
    const month = parts(first.date).month
    if (month !== last) {
      monthLabels.push({ column: index, label: `${month}月` })
      last = month
    }
  })
  return { columns, monthLabels, rowLabels: ROW_LABELS }
}

export const CHART_WIDTH = 600
export const CHART_HEIGHT = 120

export interface ChartPoint extends DayWords {
  x: number
  y: number
  tooltip: string
}

export interface LineChart {
  points: ChartPoint[]
  sum: number
  average: number
  /** `M x y L …` through the points. */
  line: string
  /** The line closed down to the bottom edge at the first and last x. */
  area: string
  /** y of the grid lines at 25, 50 and 75 per cent of the height. */
  grid: number[]
  /** First, middle (index floor(n / 2)) and last day as month/day. */
  axis: string[]
}

/** Month/day without leading zeros. */
export function monthDay(date: string): string {
  const { month, day } = parts(date)
  return `${month}/${day}`
}

export function lineChart(series: DayWords[]): LineChart {
  const days = series.slice(-30)
  const n = days.length
  const sum = days.reduce((s, d) => s + d.words, 0)
  const average = n ? Math.round(sum / n) : 0
  const max = Math.max(1, ...days.map((d) => d.words))
  const points = days.map((d, i) => ({
    ...d,
    x: n === 1 ? CHART_WIDTH / 2 : (i / (n - 1)) * CHART_WIDTH,
    y: CHART_HEIGHT - (d.words / max) * 112 - 4,
    tooltip: `${d.date} · ${d.words} 字`,
  }))
  const line = points.map((p, i) => `${i ? 'L' : 'M'}${p.x} ${p.y}`).join(' ')
  const area = n ? `${line} L${points[n - 1].x} ${CHART_HEIGHT} L${points[0].x} ${CHART_HEIGHT} Z` : ''
  const axis = n ? [monthDay(days[0].date), monthDay(days[Math.floor(n / 2)].date), monthDay(days[n - 1].date)] : []
  return { points, sum, average, line, area, grid: [0.25, 0.5, 0.75].map((f) => f * CHART_HEIGHT), axis }
}
