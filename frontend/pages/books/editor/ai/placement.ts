// Where the inline AI popover and the selection hint go on screen. Pure, so every clamp is tested with tiny and
// ordinary windows. When a window is smaller than a range allows, the lower bound wins, so nothing is pushed
// off the left or top edge.

export interface Point {
  x: number
  y: number
}
export interface CursorPos {
  left: number
  bottom: number
}
export interface WindowSize {
  width: number
  height: number
}

/** `value` kept within lo … hi; the lower bound wins when the range is empty. */
export function clamp(value: number, lo: number, hi: number): number {
  return Math.max(lo, Math.min(value, hi))
}

/** The popover's first place: under the cursor, or centred near the top without one. */
export function popoverPlacement(cursor: CursorPos | null, win: WindowSize): Point {
  if (!cursor) return { x: win.width / 2 - 190, y: 120 }
  return { x: clamp(cursor.left, 20, win.width - 400), y: Math.max(0, Math.min(cursor.bottom + 6, win.height - 240)) }
}

/** While a preview shows in the text, the popover moves to the top right, out of its way. */
export function previewPlacement(win: WindowSize): Point {
  return { x: Math.max(20, win.width - 360), y: 90 }
}

/** Dragging by the head keeps the popover inside the window. */
export function dragPlacement(x: number, y: number, win: WindowSize): Point {
  return { x: clamp(x, 0, win.width - 320), y: clamp(y, 0, win.height - 80) }
}

/** The selection hint under the selection start. */
export function hintPlacement(cursor: CursorPos, win: WindowSize): Point {
  return { x: clamp(cursor.left - 65, 20, win.width - 150), y: Math.max(0, Math.min(cursor.bottom + 8, win.height - 50)) }
}
