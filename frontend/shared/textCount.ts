// The character count shown for every chapter, book and note, the same rule as the service's: the characters the
// writer sees counted in the stored text. Only real tags are removed (a setting reference or an element the surface
// writes; "a < b", "<3" or a literal "<tag>" stay text), an entity counts as the character it names, a backslash
// escape ("\*") as the character it escapes, white space does not count, the rest counts in UTF-16 code units.
// Markdown marks such as "#", "*" and "-" count.
//
// Besides the whole-text rule this file offers a composable form of it. The writing surface keeps the Markdown of
// each top-level block separately and must know the count of the joined text without rescanning it on every
// keystroke. Every mark the rule reads lies inside one block, except a real tag left open at a block's end (only
// in text the surface did not write); a block with one is counted again with the joined text.

/** Elements the writing surface and the note pages write. Anything else in angle brackets is the writer's text. */
const KNOWN_ELEMENTS = new Set([
  'setting-ref', 'a', 'b', 'big', 'blockquote', 'br', 'caption', 'code', 'col', 'colgroup', 'del', 'div', 'em',
  'figcaption', 'figure', 'font', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'hr', 'i', 'img', 'input', 'label', 'li',
  'mark', 'ol', 'p', 'pre', 's', 'small', 'span', 'strike', 'strong', 'sub', 'sup', 'table', 'tbody', 'td', 'tfoot',
  'th', 'thead', 'tr', 'u',
])

const NAMED_ENTITIES: Record<string, number> = { amp: 0x26, lt: 0x3c, gt: 0x3e, quot: 0x22, apos: 0x27, nbsp: 0xa0, ensp: 0x2002 }

/** The end of the text reached before a tag could be told complete: it may close further on. */
const OPEN = -2

const isAsciiLetter = (c: number) => (c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a)
const isNameChar = (c: number) => isAsciiLetter(c) || (c >= 0x30 && c <= 0x39) || c === 0x2d
const isAsciiPunct = (c: number) => (c >= 0x21 && c <= 0x2f) || (c >= 0x3a && c <= 0x40) || (c >= 0x5b && c <= 0x60) || (c >= 0x7b && c <= 0x7e)

/** One past the ">" of a real tag starting at `i` (a "<"); -1 when there is none, OPEN when the text ends first. */
function tagEnd(text: string, i: number): number {
  if (text.startsWith('<!--', i)) {
    const close = text.indexOf('-->', i + 4)
    return close < 0 ? OPEN : close + 3
  }
  let j = i + 1
  if (text.charCodeAt(j) === 0x2f) j++
  const nameStart = j
  while (j < text.length && isNameChar(text.charCodeAt(j))) j++
  if (j === nameStart || !isAsciiLetter(text.charCodeAt(nameStart))) return -1
  const name = text.slice(nameStart, j).toLowerCase()
  if (j >= text.length) return KNOWN_ELEMENTS.has(name) ? OPEN : -1
  if (!'>/ \t\n\r'.includes(text[j]) || !KNOWN_ELEMENTS.has(name)) return -1
  const close = text.indexOf('>', j)
  return close < 0 ? OPEN : close + 1
}

/** The character an entity starting at `i` (a "&") names and the index after its ";", or null. */
function entityAt(text: string, i: number): { code: number; end: number } | null {
  const semi = text.indexOf(';', i + 1)
  if (semi < 0 || semi - i > 12) return null
  const body = text.slice(i + 1, semi)
  if (body.startsWith('#')) {
    const hex = body[1] === 'x' || body[1] === 'X'
    const digits = body.slice(hex ? 2 : 1)
    if (!digits || digits.length > (hex ? 6 : 7) || !(hex ? /^[0-9a-fA-F]+$/ : /^[0-9]+$/).test(digits)) return null
    let code = parseInt(digits, hex ? 16 : 10)
    // Like a browser: nothing, surrogates and values beyond Unicode read as U+FFFD.
    if (code === 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) code = 0xfffd
    return { code, end: semi + 1 }
  }
  return body in NAMED_ENTITIES ? { code: NAMED_ENTITIES[body], end: semi + 1 } : null
}

/** The count of a text, and whether a real tag may still be open at its end. */
function scan(text: string): { count: number; open: boolean } {
  let count = 0
  let open = false
  let i = 0
  const n = text.length
  while (i < n) {
    const c = text.charCodeAt(i)
    if (c === 0x5c && i + 1 < n && isAsciiPunct(text.charCodeAt(i + 1))) {
      count++ // the escaped character; the backslash is not the writer's
      i += 2
      continue
    }
    if (c === 0x3c) {
      const end = tagEnd(text, i)
      if (end >= 0) {
        i = end
        continue
      }
      if (end === OPEN) open = true
    } else if (c === 0x26) {
      const entity = entityAt(text, i)
      if (entity) {
        if (!isWhitespaceCode(entity.code)) count += entity.code > 0xffff ? 2 : 1
        i = entity.end
        continue
      }
    }
    if (!isWhitespaceCode(c)) count++
    i++
  }
  return { count, open }
}

/** Characters of a stored text as the writer sees them counted (the rule above). */
export function countText(text: string | null | undefined): number {
  if (!text) return 0
  return scan(text).count
}

/**
 * White space as every counter sees it: exactly the characters of the `\s` class (U+3000 and U+FEFF included),
 * tested per UTF-16 code unit so that counting a range needs no slice.
 */
export function isWhitespaceCode(c: number): boolean {
  if (c <= 0x20) return c === 0x20 || (c >= 0x09 && c <= 0x0d)
  if (c < 0xa0) return false
  return (
    c === 0xa0 ||
    c === 0x1680 ||
    (c >= 0x2000 && c <= 0x200a) ||
    c === 0x2028 ||
    c === 0x2029 ||
    c === 0x202f ||
    c === 0x205f ||
    c === 0x3000 ||
    c === 0xfeff
  )
}

/** White-space rule alone, for plain text (sprints, practice): non-white-space UTF-16 units of `text[from, to)`. */
export function countNonWhitespace(text: string | null | undefined, from = 0, to = text?.length ?? 0): number {
  if (!text) return 0
  let n = 0
  for (let i = from; i < to; i++) if (!isWhitespaceCode(text.charCodeAt(i))) n++
  return n
}

/** Summary of one piece of text for the composable count. */
export interface CountSummary {
  /** The piece itself, for the rare join that has to be counted whole. */
  text: string
  /** Its count on its own. */
  count: number
  /** Whether a real tag may be left open at its end (closed, if at all, by a later piece). */
  open: boolean
}

/** Summarise a piece so that pieces joined by white space can be counted with combineCounts. */
export function summarizeCount(text: string): CountSummary {
  const { count, open } = scan(text)
  return { text, count, open }
}

/** countText of the pieces joined by a blank line, from their summaries. */
export function combineCounts(summaries: Iterable<CountSummary>): number {
  const all = Array.from(summaries)
  if (all.some((s) => s.open)) return countText(all.map((s) => s.text).join('\n\n'))
  return all.reduce((sum, s) => sum + s.count, 0)
}
