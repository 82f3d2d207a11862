import { describe, expect, it } from 'vitest'
import { heatLevel, heatmapGrid, lineChart, weekdayIndex } from './writingCharts'

function days(start: string, count: number, words: (i: number) => number = () => 0) {
  const [y, m, d] = start.split('-').map(Number)
  return Array.from({ length: count }, (_, i) => {
    const t = new Date(y, m - 1, d + i)
    const date = `${t.getFullYear()}-${String(t.getMonth() + 1).padStart(2, '0')}-${String(t.getDate()).padStart(2, '0')}`
    return { date, words: words(i) }
  })
}

describe('heatmap', () => {
  it.each([
    [0, 0],
    [-5, 0],
    [1, 1],
    [199, 1],
    [200, 2],
    [799, 2],
    [800, 3],
    [1999, 3],
    [2000, 4],
  ])('%i characters is level %i', (words, level) => {
    expect(heatLevel(words)).toBe(level)
  })

  it('reads weekdays from the date parts', () => {
    expect(weekdayIndex('2025-01-01')).toBe(2) // a Wednesday
    expect(weekdayIndex('2025-01-05')).toBe(6) // a Sunday
    expect(weekdayIndex('2025-01-06')).toBe(0) // a Monday
  })

  it('a Wednesday start leaves Monday and Tuesday empty and fills the last column up', () => {
    const grid = heatmapGrid(days('2025-01-01', 10, (i) => [199, 200, 2000][i % 3]))
    expect(grid.columns).toHaveLength(2)
    expect(grid.columns[0].slice(0, 2)).toEqual([null, null])
    expect(grid.columns[0][2]).toMatchObject({ date: '2025-01-01', level: 1, tooltip: '2025-01-01 · 199 字' })
    expect(grid.columns[0][3]?.level).toBe(2)
    expect(grid.columns[0][4]?.level).toBe(4)
    expect(grid.columns[1][0]?.date).toBe('2025-01-06')
    expect(grid.columns[1].slice(5)).toEqual([null, null])
    for (const col of grid.columns) expect(col).toHaveLength(7)
    expect(grid.rowLabels).toEqual(['一', '', '三', '', '五', '', '日'])
  })

  it('labels the first column and every column whose month changes', () => {
    const grid = heatmapGrid(days('2025-01-27', 40))
    // Columns start on Mondays: Jan 27, Feb 3, …, Feb 24, Mar 3.
    expect(grid.monthLabels).toEqual([
      { column: 0, label: '1月' },
      { column: 1, label: '2月' },
      { column: 5, label: '3月' },
    ])
    expect(heatmapGrid([]).columns).toEqual([])
  })

  it('a year of days makes 53 columns', () => {
    expect(heatmapGrid(days('2024-12-17', 365)).columns.length).toBe(53)
  })
})

describe('line chart', () => {
  it('a single day is one point in the middle', () => {
    const c = lineChart([{ date: '2025-03-09', words: 500 }])
    expect(c.points).toHaveLength(1)
    expect(c.points[0]).toMatchObject({ x: 300, y: 4, tooltip: '2025-03-09 · 500 字' })
    expect(c.sum).toBe(500)
    expect(c.average).toBe(500)
    expect(c.axis).toEqual(['3/9', '3/9', '3/9'])
  })

  it('takes the last 30 of a longer series and spans the width', () => {
    const series = days('2025-01-01', 40, (i) => (i === 39 ? 1000 : i))
    const c = lineChart(series)
    expect(c.points).toHaveLength(30)
    expect(c.points[0]).toMatchObject({ date: '2025-01-11', x: 0 })
    expect(c.points[29]).toMatchObject({ date: '2025-02-09', x: 600, y: 4 })
    expect(c.points[0].y).toBeCloseTo(120 - (10 / 1000) * 112 - 4)
    const sum = Array.from({ length: 29 }, (_, i) => 10 + i).reduce((a, b) => a + b, 0) + 1000
    expect(c.sum).toBe(sum)
    expect(c.average).toBe(Math.round(sum / 30))
    expect(c.axis).toEqual(['1/11', '1/26', '2/9'])
    expect(c.grid).toEqual([30, 60, 90])
    expect(c.area.endsWith('L600 120 L0 120 Z')).toBe(true)
  })

  it('all-zero days lie on the baseline', () => {
    const c = lineChart(days('2025-05-01', 3))
    expect(c.points.map((p) => p.y)).toEqual([116, 116, 116])
    expect(c.average).toBe(0)
  })
})
