import { describe, expect, it } from 'vitest'
import { badgeText, placeBellPanel } from './bell'

describe('badge text', () => {
  it.each([
    [0, ''],
    [-3, ''],
    [1, '1'],
    [99, '99'],
    [100, '99+'],
    [1234, '99+'],
  ])('%i → "%s"', (count, text) => {
    expect(badgeText(count)).toBe(text)
  })
})

describe('panel placement', () => {
  it.each([
    ['room to the right', { left: 150, bottom: 80 }, 1280, { top: 86, left: 150 }],
    ['would pass the right edge', { left: 1000, bottom: 40 }, 1280, { top: 46, left: 1280 - 12 - 360 }],
    ['narrow window keeps 12 px on the left', { left: 100, bottom: 40 }, 300, { top: 46, left: 12 }],
    ['button near the left edge', { left: 2, bottom: 40 }, 1280, { top: 46, left: 12 }],
  ])('%s', (_label, button, width, expected) => {
    expect(placeBellPanel(button, width)).toEqual(expected)
  })
})
