// Breaking text into lines that fit a width, character by character, as Chinese text has no spaces to break at.

/** What the wrapper needs of a 2D context: the width of a text in the font currently set. */
export interface TextMeasurer {
  measureText(text: string): { width: number }
}

/**
 * Lines of the text no wider than `maxWidth` in the context's current font. Characters are taken by code point;
 * a character that does not fit closes the line and starts the next one. An empty text gives no lines.
 */
export function wrapText(ctx: TextMeasurer, text: string, maxWidth: number): string[] {
  const lines: string[] = []
  let line = ''
  for (const ch of text) {
    const candidate = line + ch
    // A lone character wider than the limit still takes a line of its own rather than an empty line.
    if (line !== '' && ctx.measureText(candidate).width > maxWidth) {
      lines.push(line)
      line = ch
    } else {
      line = candidate
    }
  }
  if (line !== '') lines.push(line)
  return lines
}
