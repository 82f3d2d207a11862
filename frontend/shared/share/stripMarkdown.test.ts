import { describe, expect, it } from 'vitest'
import { stripMarkdown } from './stripMarkdown'

describe('stripMarkdown', () => {
  it.each([
    ['a heading', '# 第一章', '第一章'],
    ['a deeper heading keeps following lines apart', '### 雨夜\n正文', '雨夜\n正文'],
    ['a hash without a space is text', '#标签', '#标签'],
    ['bold and italic', '**重**与*轻*，__粗__与_斜_', '重与轻，粗与斜'],
    ['shortest emphasis runs', '**甲**乙**丙**', '甲乙丙'],
    ['inline code', '用 `print` 输出', '用 print 输出'],
    ['a fenced block is removed whole', '前\n```js\nlet a = 1\n```\n后', '前\n\n后'],
    ['a fenced block holding inline code is removed whole', '前\n```\n`a` 与 ``b``\n```\n`c`后', '前\n\nc后'],
    ['a quote mark', '> 引文\n>紧贴', '引文\n紧贴'],
    ['a hyphen bullet', '- 第一条', '· 第一条'],
    ['an asterisk bullet with emphasis after it', '* 带*强调*的条目', '· 带强调的条目'],
    ['a plus bullet', '+ 条目', '· 条目'],
    ['a list number', '1. 开端\n12. 结局', '开端\n结局'],
    ['a link keeps its text', '见[官网](https://example.com)', '见官网'],
    ['an image keeps its text', '![封面](/a.png)', '封面'],
    ['an absent text', undefined, ''],
    ['a blank quote line does not join lines', '>\n下一行', '\n下一行'],
  ])('%s', (_label, input, expected) => {
    expect(stripMarkdown(input)).toBe(expected)
  })
})
