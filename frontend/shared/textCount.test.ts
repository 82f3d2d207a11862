import { describe, expect, it } from 'vitest'
import { combineCounts, countNonWhitespace, countText, isWhitespaceCode, summarizeCount } from './textCount'

describe('countText', () => {
  it.each([
    ['heading mark counts, space and line feeds do not', '# 第一章\n\n他走了。。', 9],
    ['setting-reference tags do not count', '<setting-ref data-id="12" data-type="character" data-name="陈道之" data-book-id="3">陈道之</setting-ref>说', 4],
    ['full-width and no-break spaces do not count', '\u3000\u3000甲\u00a0乙 丙\t', 3],
    ['empty text', '', 0],
    ['UTF-16 code units: a character outside the BMP counts 2', '𠀀a', 3],
    ['an unclosed "<" is text', 'a < b', 3],
    ['a tag run spans lines', 'a<b\nc>d', 2],
    ['markdown marks count', '**粗** - 项', 7],
    // Only real tags go; entities and escapes count as the character the writer sees.
    ['an unknown name in angle brackets is text', 'A&B <tag>', 8],
    ['"<" before a digit or a Chinese character is text', '<3 <开头>', 6],
    ['elements the surface writes are tags', '<strong>粗</strong><br><p class="x">段</p>', 2],
    ['a comment is a tag', '甲<!-- 注 -->乙', 2],
    ['an entity is one character', '&lt;3 &amp; &#x4e2d; &#20013; &nbsp;', 5],
    ['an unknown entity is text', '&copy; &bogus', 12],
    ['an escape is the escaped character', 'snake\\_case 5\\*3 \\[注\\] a\\\\b', 19],
    ['a backslash before a letter or a Chinese character counts', 'a\\b \\中', 5],
  ])('%s', (_name, text, expected) => {
    expect(countText(text)).toBe(expected)
  })
})

describe('combineCounts', () => {
  // Pieces with stray angle brackets, tags and white space in every arrangement the fold has to get right.
  const pieces = ['甲乙', 'a < b', 'c > d', '<x>', 'e<', '>f', '  ', '<a\n b>', '丙 < 丁 < 戊', '无', '>', '<', '<p', 'q>', '<span ', '<!--', '-->', '\\*', '&amp;', '\\']

  function* arrangements(): Generator<string[]> {
    let seed = 7
    const rand = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648)
    for (let n = 0; n < 400; n++) {
      const len = 1 + Math.floor(rand() * 6)
      yield Array.from({ length: len }, () => pieces[Math.floor(rand() * pieces.length)])
    }
  }

  it('equals counting the joined text for any arrangement of pieces', () => {
    for (const parts of arrangements()) {
      expect(combineCounts(parts.map(summarizeCount)), JSON.stringify(parts)).toBe(countText(parts.join('\n\n')))
    }
  })
})

describe('white-space rule', () => {
  it('treats exactly the \\s class as whitespace across the basic plane', () => {
    const mismatches: number[] = []
    for (let c = 0; c <= 0xffff; c++) {
      if (isWhitespaceCode(c) !== /\s/.test(String.fromCharCode(c))) mismatches.push(c)
    }
    expect(mismatches).toEqual([])
  })

  it.each([
    ['whole text: full-width, no-break and BOM spaces do not count', '\u3000甲\u00a0乙\ufeff 丙\n', undefined, undefined, 3],
    ['tags are text under this rule', '<b>甲</b>', undefined, undefined, 8],
    ['a range counts only its own units', ' 甲 乙 丙 ', 2, 5, 1],
    ['an empty range', '甲乙', 1, 1, 0],
    ['no text', null, undefined, undefined, 0],
  ])('%s', (_name, text, from, to, expected) => {
    expect(countNonWhitespace(text, from, to)).toBe(expected)
  })
})
