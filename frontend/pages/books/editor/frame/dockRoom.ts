// The tool dock makes way for the text on a narrow editor page. Widths are the page's own CSS pixels, so a window
// made narrower and a page zoomed in (the host zooms the content, not the window) both count.

/** Below this page width the expanded dock would squeeze the text between the tree and the dock to a sliver. */
export const DOCK_ROOM_PX = 1040

type Observer = new (callback: (entries: Array<{ contentRect: { width: number } }>) => void) => {
  observe(el: Element): void
  disconnect(): void
}

/**
 * Calls `fold` when the page is narrower than DOCK_ROOM_PX at first layout, and whenever it becomes so; widening
 * again leaves the dock as the writer has it, and so does a writer expanding it on a narrow page (the page's width
 * does not change then). Returns the function that stops watching.
 */
export function watchDockRoom(el: Element, fold: () => void, ObserverClass?: Observer): () => void {
  const Impl = ObserverClass ?? (globalThis as { ResizeObserver?: Observer }).ResizeObserver
  if (!Impl) return () => {}
  let hadRoom = true
  const observer = new Impl((entries) => {
    const width = entries[entries.length - 1]?.contentRect.width ?? 0
    if (width <= 0) return // not laid out (hidden, or not in a document yet)
    const room = width >= DOCK_ROOM_PX
    if (hadRoom && !room) fold()
    hadRoom = room
  })
  observer.observe(el)
  return () => observer.disconnect()
}
