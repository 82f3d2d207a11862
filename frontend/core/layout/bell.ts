// Pure helpers of the notification bell.

export const BELL_PANEL_WIDTH = 360
const EDGE_GAP = 12
const BELOW_GAP = 6

/** Badge text for an unread count: nothing at 0, "99+" above 99. */
export function badgeText(count: number): string {
  if (!(count > 0)) return ''
  return count > 99 ? '99+' : String(count)
}

/**
 * Where the panel goes: 6 px below the button, left edge with the button's, moved left so it ends at least 12 px
 * from the window's right edge, never closer than 12 px to the left edge.
 */
export function placeBellPanel(button: { left: number; bottom: number }, viewportWidth: number): { top: number; left: number } {
  let left = button.left
  const maxLeft = viewportWidth - EDGE_GAP - BELL_PANEL_WIDTH
  if (left > maxLeft) left = maxLeft
  if (left < EDGE_GAP) left = EDGE_GAP
  return { top: button.bottom + BELOW_GAP, left }
}
