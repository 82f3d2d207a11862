import { describe, expect, it } from 'vitest'
import { wrapText } from './wrapText'

/** Every character is 10 wide, a wide emoji 30. */
const ruler = { measureText: (s: string) => ({ width: Array.from(s).reduce((w, ch) => w + (ch === '🐉' ? 30 : 10), 0) }) }

describe('wrapText', () => {
  it.each([
    ['an empty text has no lines', '', 30, []],
    ['a text that fits is one line', '春眠', 30, ['春眠']],
    ['exactly the width still fits', '春眠不', 30, ['春眠不']],
    ['one more character starts the next line', '春眠不觉晓处处', 30, ['春眠不', '觉晓处', '处']],
    ['characters are taken by code point', '龙🐉龙', 30, ['龙', '🐉', '龙']],
    ['a character wider than the limit takes a line of its own', '🐉🐉', 20, ['🐉', '🐉']],
  ])('%s', (_label, text, width, expected) => {
    expect(wrapText(ruler, text, width)).toEqual(expected)
  })
})
