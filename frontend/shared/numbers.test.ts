import { describe, expect, it } from 'vitest'
import { formatCount } from './numbers'

describe('formatCount', () => {
  it.each<[number | null | undefined, string]>([
    [0, '0'],
    [999, '999'],
    [12345, '12,345'],
    [1234567, '1,234,567'],
    [-4200, '-4,200'],
    [12.6, '13'],
    [null, '0'],
    [undefined, '0'],
    [Number.NaN, '0'],
  ])('%s → %s', (value, shown) => {
    expect(formatCount(value)).toBe(shown)
  })
})
