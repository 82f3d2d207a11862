import { afterEach, describe, expect, it } from 'vitest'
import { effectiveZoom, toViewportRect, viewportFactor } from './floating'

// jsdom has no layout: each case gives the zoomed element a layout width and the width the engine reports.
function zoomedTree(zoom: number, layoutWidth: number, reportedWidth: number) {
  const outer = document.createElement('main')
  outer.style.zoom = String(zoom)
  const inner = document.createElement('div')
  outer.appendChild(inner)
  document.body.appendChild(outer)
  Object.defineProperty(inner, 'offsetWidth', { configurable: true, get: () => layoutWidth })
  inner.getBoundingClientRect = () => new DOMRect(0, 0, reportedWidth, 10)
  return inner
}

afterEach(() => {
  document.body.innerHTML = ''
})

describe('floating positions under page zoom', () => {
  it.each([
    // zoom, engine's reported width for a 500 px wide element, expected factor
    [1, 500, 1],
    [1.2, 600, 1], // reports viewport pixels (Chromium)
    [2, 1000, 1],
    [1.2, 500, 1.2], // reports pixels divided by the zoom (WebKit)
    [2, 500, 2],
  ])('zoom %s, reported width %s → factor %s', (zoom, reported, factor) => {
    const el = zoomedTree(zoom, 500, reported)
    expect(effectiveZoom(el)).toBeCloseTo(zoom)
    expect(viewportFactor(el)).toBeCloseTo(factor)
    const rect = toViewportRect({ left: 100, top: 50, right: 110, bottom: 70 }, el)
    expect([rect.left, rect.top, rect.width, rect.height]).toEqual([100 * factor, 50 * factor, 10 * factor, 20 * factor])
  })

  it('multiplies nested zooms and leaves rectangles outside any zoom alone', () => {
    const el = zoomedTree(2, 500, 500)
    el.style.zoom = '1.5'
    expect(effectiveZoom(el)).toBeCloseTo(3)
    expect(viewportFactor(null)).toBe(1)
    expect(viewportFactor(document.body)).toBe(1)
  })
})
