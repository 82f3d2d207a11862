// Breaking text into lines that fit a width, character by character, as Chinese text has no spaces to break at.
// The Chinese line-breaking rule applies: no line starts with a closing mark ("，", "。", "」", "…" …) and none ends
// with an opening one ("「", "（", "《" …); the characters around such a break move to the next line together.

/** What the wrapper needs of a 2D context: the width of a text in the font currently set. */
export interface TextMeasurer {
  measureText(text: string): { width: number }
}

/** Marks that never start a line. */
const CLOSING = new Set(Array.from('，。、；：！？」』）】》〉〕］｝”’…‥·～%,.;:!?)]}'))
/** Marks that never end a line. */
const OPENING = new Set(Array.from('「『（【《〈〔［｛“‘([{'))

/** Whether a break between `before` and `after` is allowed. */
function canBreak(before: string, after: string): boolean {
  return !CLOSING.has(after) && !OPENING.has(before)
}

/**
 * Lines of the text no wider than `maxWidth` in the context's current font. Characters are taken by code point; a
 * character that does not fit closes the line and starts the next one, taking along the characters before it as far
 * as needed to keep a closing mark off the line's start and an opening mark off the previous line's end. When the
 * whole line would have to move (a line made only of such marks), it breaks where the width ends. A lone character
 * wider than the limit still takes a line of its own. An empty text gives no lines.
 */
export function wrapText(ctx: TextMeasurer, text: string, maxWidth: number): string[] {
  const lines: string[] = []
  let line: string[] = []
  for (const ch of text) {
    if (line.length > 0 && ctx.measureText(line.join('') + ch).width > maxWidth) {
      // Break before `ch`, or earlier when the rule forbids breaking there.
      let at = line.length
      while (at > 0 && !canBreak(line[at - 1], at === line.length ? ch : line[at])) at--
      if (at === 0) at = line.length
      lines.push(line.slice(0, at).join(''))
      line = line.slice(at)
    }
    line.push(ch)
  }
  if (line.length > 0) lines.push(line.join(''))
  return lines
}
