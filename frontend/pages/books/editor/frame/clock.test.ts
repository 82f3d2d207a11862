import { describe, expect, it } from 'vitest'
import { clockText } from './clock'

describe('clockText', () => {
  it.each([
    [new Date(2026, 0, 1, 9, 5), '09:05'],
    [new Date(2026, 0, 1, 0, 0), '00:00'],
    [new Date(2026, 0, 1, 23, 59, 59), '23:59'],
  ])('%s reads %s', (at, text) => {
    expect(clockText(at)).toBe(text)
  })
})
