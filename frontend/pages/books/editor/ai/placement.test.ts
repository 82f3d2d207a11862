import { describe, expect, it } from 'vitest'
import { dragPlacement, hintPlacement, popoverPlacement, previewPlacement } from './placement'

const big = { width: 1280, height: 800 }
const tiny = { width: 300, height: 200 }

describe('placement', () => {
  it.each([
    ['under the cursor', { left: 300, bottom: 200 }, big, { x: 300, y: 206 }],
    ['kept 20 from the left', { left: 5, bottom: 200 }, big, { x: 20, y: 206 }],
    ['kept 400 from the right', { left: 1200, bottom: 200 }, big, { x: 880, y: 206 }],
    ['at most 240 above the bottom', { left: 300, bottom: 700 }, big, { x: 300, y: 560 }],
    ['no cursor', null, big, { x: 450, y: 120 }],
    ['tiny window: left and top win', { left: 150, bottom: 150 }, tiny, { x: 20, y: 0 }],
  ])('popover %s', (_label, cursor, win, expected) => {
    expect(popoverPlacement(cursor, win)).toEqual(expected)
  })

  it.each([
    [big, { x: 920, y: 90 }],
    [tiny, { x: 20, y: 90 }],
  ])('preview in a %o window', (win, expected) => {
    expect(previewPlacement(win)).toEqual(expected)
  })

  it.each([
    ['inside', 100, 100, big, { x: 100, y: 100 }],
    ['past the right and bottom', 2000, 2000, big, { x: 960, y: 720 }],
    ['past the left and top', -50, -50, big, { x: 0, y: 0 }],
    ['tiny window', 100, 100, tiny, { x: 0, y: 100 }],
  ])('dragging %s', (_label, x, y, win, expected) => {
    expect(dragPlacement(x, y, win)).toEqual(expected)
  })

  it.each([
    ['under the selection', { left: 300, bottom: 200 }, big, { x: 235, y: 208 }],
    ['kept 20 from the left', { left: 30, bottom: 200 }, big, { x: 20, y: 208 }],
    ['kept 150 from the right', { left: 1270, bottom: 200 }, big, { x: 1130, y: 208 }],
    ['at most 50 above the bottom', { left: 300, bottom: 790 }, big, { x: 235, y: 750 }],
    ['tiny window', { left: 100, bottom: 190 }, { width: 100, height: 40 }, { x: 20, y: 0 }],
  ])('selection hint %s', (_label, cursor, win, expected) => {
    expect(hintPlacement(cursor, win)).toEqual(expected)
  })
})
