import { describe, expect, it } from 'vitest'
import { formatDate, formatDateTime } from './dates'

describe('dates', () => {
  it.each([
    [new Date(2026, 11, 15, 8, 5), '2026年12月15日', '2026年12月15日 08:05'],
    [new Date(2026, 0, 3, 23, 59).getTime(), '2026年1月3日', '2026年1月3日 23:59'],
    [new Date(2026, 11, 15, 8, 5).toISOString(), '2026年12月15日', '2026年12月15日 08:05'],
    ['', '', ''],
    [null, '', ''],
    [undefined, '', ''],
    ['not a date', '', ''],
  ])('%s → %s', (value, date, dateTime) => {
    expect(formatDate(value)).toBe(date)
    expect(formatDateTime(value)).toBe(dateTime)
  })
})
