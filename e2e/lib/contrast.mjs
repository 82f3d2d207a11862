// Text contrast of what a page shows: every visible element with text of its own, its colour against the
// background it is actually drawn on (ancestors' backgrounds blended, opacity applied), by the WCAG formula.
// Text over a picture or a gradient cannot be measured this way and is listed apart, not passed silently.

/**
 * Runs in the page. Returns { checked, failures: [{text, ratio, need, color, background, path}], unmeasured }.
 * @param {import('playwright-core').Page} page
 * @param {{ root?: string, min?: number }} [options]
 */
export function measureTextContrast(page, options = {}) {
  return page.evaluate(({ rootSelector, min }) => {
    const parse = (c) => {
      const m = c.match(/rgba?\(([^)]+)\)/)
      if (!m) {
        const srgb = c.match(/color\(srgb ([\d.]+) ([\d.]+) ([\d.]+)(?: \/ ([\d.]+))?\)/)
        if (srgb) return [srgb[1] * 255, srgb[2] * 255, srgb[3] * 255, srgb[4] === undefined ? 1 : Number(srgb[4])]
        return null
      }
      const p = m[1].split(/[ ,/]+/).filter(Boolean).map(Number)
      return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1]
    }
    const over = (top, under) => {
      const a = top[3]
      return [top[0] * a + under[0] * (1 - a), top[1] * a + under[1] * (1 - a), top[2] * a + under[2] * (1 - a), 1]
    }
    const lum = ([r, g, b]) => {
      const f = (v) => {
        v /= 255
        return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4
      }
      return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b)
    }
    const ratio = (a, b) => {
      const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x)
      return (hi + 0.05) / (lo + 0.05)
    }
    const describe = (el) => {
      const parts = []
      for (let n = el; n && n !== document.body && parts.length < 4; n = n.parentElement) {
        parts.unshift(n.tagName.toLowerCase() + (n.classList.length ? '.' + [...n.classList].slice(0, 2).join('.') : ''))
      }
      return parts.join(' > ')
    }
    // The background the element is drawn on: its own and its ancestors' backgrounds, bottom-most first.
    const backdrop = (el) => {
      const layers = []
      for (let n = el; n; n = n.parentElement) {
        const s = getComputedStyle(n)
        if (s.backgroundImage && s.backgroundImage !== 'none') return null
        const c = parse(s.backgroundColor)
        if (c && c[3] > 0) {
          layers.push(c)
          if (c[3] >= 1) break
        }
      }
      let base = [255, 255, 255, 1]
      for (const layer of layers.reverse()) base = over(layer, base)
      return base
    }
    const opacity = (el) => {
      let o = 1
      for (let n = el; n; n = n.parentElement) o *= Number(getComputedStyle(n).opacity)
      return o
    }
    const root = rootSelector ? document.querySelector(rootSelector) : document.body
    const failures = []
    const unmeasured = []
    let checked = 0
    for (const el of root ? root.querySelectorAll('*') : []) {
      const own = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent.trim()).join('')
      if (!own) continue
      if (el.closest('[aria-hidden="true"], [disabled], .is-disabled, .n-button--disabled')) continue
      const rect = el.getBoundingClientRect()
      if (rect.width < 1 || rect.height < 1 || rect.bottom < 0 || rect.top > innerHeight) continue
      const style = getComputedStyle(el)
      if (style.visibility === 'hidden' || style.display === 'none') continue
      const o = opacity(el)
      if (o < 0.05) continue
      const bg = backdrop(el)
      if (!bg) {
        unmeasured.push({ text: own.slice(0, 20), path: describe(el) })
        continue
      }
      const fg = parse(style.color)
      if (!fg) continue
      const drawn = over([fg[0], fg[1], fg[2], fg[3] * o], bg)
      const size = parseFloat(style.fontSize)
      const bold = Number(style.fontWeight) >= 700
      const need = size >= 24 || (bold && size >= 18.66) ? 3 : min
      const r = ratio(drawn, bg)
      checked++
      if (r < need) {
        failures.push({
          text: own.slice(0, 20),
          ratio: Math.round(r * 100) / 100,
          need,
          color: style.color,
          background: `rgb(${bg.slice(0, 3).map(Math.round).join(', ')})`,
          path: describe(el),
        })
      }
    }
    return { checked, failures, unmeasured }
  }, { rootSelector: options.root ?? null, min: options.min ?? 4.5 })
}
