// The character count shown for every chapter, book and note: strip tags, drop white space, count UTF-16 units.
//
// Besides the plain rule this file offers a composable form of it. The writing surface keeps the Markdown of each
// top-level block separately and must know the count of the joined text without rescanning it on every keystroke.
// Tag stripping is not local to a block (a "<" in one block is closed by the first ">" of any later block), so each
// block is summarised by how it behaves when entered outside or inside an open "<" run, and the summaries are folded
// left to right. Blocks are joined by white space only, which the rule ignores.

const TAG_RUN = /<[^>]*>/g
const WHITE_SPACE = /\s/g

/** Characters of a text: every "<"…">" run removed, every white-space character removed, UTF-16 code units left. */
export function countText(text: string | null | undefined): number {
  if (!text) return 0
  return text.replace(TAG_RUN, '').replace(WHITE_SPACE, '').length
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

/** How a scan of one piece ends when it starts at a given position. */
interface ScanTail {
  /** Count of what the scan keeps before a "<" left open at the end of the piece (everything when none is left open). */
  closed: number
  /** Whether a "<" is left without a ">" after it inside the piece. */
  open: boolean
  /** Literal count from that open "<" to the end of the piece (counted only if no ">" ever follows). */
  tail: number
}

/** Summary of one piece of text for the composable count. */
export interface CountSummary {
  /** Count of the whole piece taken literally (white space dropped). */
  literal: number
  /** Scan starting outside any run. */
  fromOutside: ScanTail
  /** Whether the piece contains a ">" (which closes a run opened before it). */
  hasClose: boolean
  /** Scan starting just after the piece's first ">" (meaningful only when hasClose). */
  afterFirstClose: ScanTail
}

function scan(text: string, start: number): ScanTail {
  let closed = 0
  let i = start
  const n = text.length
  while (i < n) {
    const lt = text.indexOf('<', i)
    const end = lt < 0 ? n : lt
    closed += countNonWhitespace(text.slice(i, end))
    if (lt < 0) return { closed, open: false, tail: 0 }
    const gt = text.indexOf('>', lt + 1)
    if (gt < 0) return { closed, open: true, tail: countNonWhitespace(text.slice(lt)) }
    i = gt + 1
  }
  return { closed, open: false, tail: 0 }
}

/** Summarise a piece so that pieces joined by white space can be counted with combineCounts. */
export function summarizeCount(text: string): CountSummary {
  const firstClose = text.indexOf('>')
  return {
    literal: countNonWhitespace(text),
    fromOutside: scan(text, 0),
    hasClose: firstClose >= 0,
    afterFirstClose: firstClose >= 0 ? scan(text, firstClose + 1) : { closed: 0, open: false, tail: 0 },
  }
}

/** countText of the pieces joined by white space, from their summaries alone. */
export function combineCounts(summaries: Iterable<CountSummary>): number {
  let total = 0
  // Literal count since a "<" that is still waiting for its ">"; null while outside any run.
  let pending: number | null = null
  for (const s of summaries) {
    let tail: ScanTail
    if (pending === null) {
      tail = s.fromOutside
    } else if (s.hasClose) {
      // The open run ends at this piece's first ">": everything it covered is dropped.
      pending = null
      tail = s.afterFirstClose
    } else {
      pending += s.literal
      continue
    }
    total += tail.closed
    if (tail.open) pending = tail.tail
  }
  // A "<" never closed is no tag: it and everything after it count.
  if (pending !== null) total += pending
  return total
}
