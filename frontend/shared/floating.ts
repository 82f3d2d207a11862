// Viewport rectangles for floating elements placed from positions inside the page zoom.
//
// Page zoom is the CSS `zoom` of the content area. Engines disagree on what `getBoundingClientRect` and
// `Range.getClientRects` report inside a zoomed subtree: Chromium reports viewport pixels; WebKit (the host's
// engine) reports them divided by the effective zoom, so a floating list placed with them lands up and to the left
// of the cursor. The factor below is measured, not guessed from the engine's name.

/** The product of the CSS zoom of an element and of its ancestors (1 without zoom). */
export function effectiveZoom(el: Element | null): number {
  let zoom = 1
  for (let node: Element | null = el; node; node = node.parentElement) {
    // The computed value where the engine gives one; the inline style (how the host sets the zoom) otherwise.
    const z = Number.parseFloat(getComputedStyle(node).zoom || (node as HTMLElement).style?.zoom || '1')
    if (Number.isFinite(z) && z > 0) zoom *= z
  }
  return zoom
}

/** How far an element's reported width is from its layout width: the engine's scale of reported rectangles. */
function reportedScale(el: Element): number | null {
  for (let node: Element | null = el; node; node = node.parentElement) {
    if (node instanceof HTMLElement && node.offsetWidth > 0) return node.getBoundingClientRect().width / node.offsetWidth
  }
  return null
}

/**
 * The factor that turns rectangles the engine reports for positions inside `el` into viewport pixels: 1 where the
 * engine already reports viewport pixels, the effective zoom where it reports them divided by it.
 */
export function viewportFactor(el: Element | null): number {
  if (!el) return 1
  const zoom = effectiveZoom(el)
  if (Math.abs(zoom - 1) < 1e-3) return 1
  const reported = reportedScale(el)
  if (reported === null) return 1
  // Reported width ≈ layout × zoom: already viewport pixels. ≈ layout: divided by the zoom.
  return Math.abs(reported - zoom) < Math.abs(reported - 1) ? 1 : zoom
}

export interface RectLike {
  left: number
  top: number
  right: number
  bottom: number
}

/** A reported rectangle of something inside `el`, in viewport pixels. */
export function toViewportRect(rect: RectLike, el: Element | null): DOMRect {
  const f = viewportFactor(el)
  return new DOMRect(rect.left * f, rect.top * f, (rect.right - rect.left) * f, (rect.bottom - rect.top) * f)
}
