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
    // The Chinese rule: no line starts with a closing mark, none ends with an opening one.
    ['a comma never starts a line: the character before it goes along', '春眠不，觉晓', 30, ['春眠', '不，觉', '晓']],
    ['nor a full stop after a closing quote', '他说好。」走了', 30, ['他说', '好。」', '走了']],
    ['an ellipsis stays with the character before it', '他说好……', 30, ['他说', '好……']],
    ['every closing mark of the rule', '甲乙，甲乙。甲乙、甲乙；甲乙：甲乙！甲乙？甲乙」甲乙』甲乙）甲乙…', 20, [
      '甲', '乙，', '甲', '乙。', '甲', '乙、', '甲', '乙；', '甲', '乙：', '甲', '乙！', '甲', '乙？', '甲', '乙」', '甲', '乙』', '甲', '乙）', '甲', '乙…',
    ]],
    ['an opening mark never ends a line', '甲乙「丙丁」', 30, ['甲乙', '「丙', '丁」']],
    ['an opening mark before a closing one moves both', '甲乙（「丙', 40, ['甲乙', '（「丙']],
    ['a line made only of marks breaks where the width ends', '。。。。。', 30, ['。。。', '。。']],
    ['a comma at the start of the text stays', '，开头', 30, ['，开头']],
  ])('%s', (_label, text, width, expected) => {
    expect(wrapText(ruler, text, width)).toEqual(expected)
  })
})
