import { describe, expect, it, vi } from 'vitest'
import { DOCK_ROOM_PX, watchDockRoom } from './dockRoom'

/** A resize observer the test drives: each `resize` reports a new width of the watched element. */
function fakeObserver() {
  let report: ((entries: Array<{ contentRect: { width: number } }>) => void) | null = null
  const disconnect = vi.fn()
  class Fake {
    constructor(cb: typeof report) {
      report = cb
    }
    observe() {}
    disconnect = disconnect
  }
  return { Fake, resize: (width: number) => report?.([{ contentRect: { width } }]), disconnect }
}

describe('the dock makes way on a narrow page', () => {
  it.each([
    ['a wide page keeps it', [1280], 0],
    ['a narrow (or zoomed) page folds it at once', [540], 1],
    ['narrowing past the limit folds it', [1280, DOCK_ROOM_PX - 1], 1],
    ['exactly the limit is room enough', [DOCK_ROOM_PX], 0],
    ['widening again does not fold (nor unfold) it', [900, 1280], 1],
    ['narrowing step by step folds it once', [1280, 1000, 900, 800], 1],
    ['narrow, wide, narrow again folds it again', [900, 1280, 900], 2],
    ['a page not laid out yet says nothing', [0, 1280], 0],
  ])('%s', (_label, widths, folds) => {
    const { Fake, resize } = fakeObserver()
    const fold = vi.fn()
    watchDockRoom(document.body, fold, Fake)
    for (const w of widths) resize(w)
    expect(fold).toHaveBeenCalledTimes(folds)
  })

  it('stops watching when asked, and does nothing without a resize observer', () => {
    const { Fake, disconnect } = fakeObserver()
    watchDockRoom(document.body, vi.fn(), Fake)()
    expect(disconnect).toHaveBeenCalledOnce()
    expect(() => watchDockRoom(document.body, vi.fn())()).not.toThrow()
  })
})
