import { describe, expect, it } from 'vitest'
import { stripMarkdown } from './stripMarkdown'

describe('stripMarkdown', () => {
  it.each([
    ['a heading', '# 第一章', '第一章'],
    ['a deeper heading and the paragraph after it are two blocks', '### 雨夜\n正文', '雨夜\n\n正文'],
    ['a hash without a space is text', '#标签', '#标签'],
    ['bold and italic', '**重**与*轻*，__粗__ 与 _斜_', '重与轻，粗 与 斜'],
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
    ['a blank quote line leaves nothing behind', '>\n下一行', '下一行'],
    // Escapes are the characters the writer typed, never undone half-way and then eaten by the emphasis rules.
    ['escaped underscores, brackets and stars', '变量 snake\\_case\\_name 和 \\[注\\] 以及 5\\*3=15 还有 \\*\\*\\*', '变量 snake_case_name 和 [注] 以及 5*3=15 还有 ***'],
    ['an escaped tilde', '好啊\\~她笑着说', '好啊~她笑着说'],
    ['an escaped backslash and tag', 'a\\\\b \\<b>粗\\</b> \\&lt;3', 'a\\b <b>粗</b> &lt;3'],
  ])('%s', (_label, input, expected) => {
    expect(stripMarkdown(input)).toBe(expected)
  })
})

describe('setting references', () => {
  it.each([
    ['a reference becomes its name', '<setting-ref data-id="12" data-type="character" data-name="林晚" data-book-id="3">林晚</setting-ref>推门。', '林晚推门。'],
    ['escaped characters come back', '<setting-ref data-id="1" data-type="item" data-name="&quot;剑&quot;">&lt;&quot;剑&quot;&gt; &amp; 鞘</setting-ref>', '<"剑"> & 鞘'],
    ['an escaped ampersand is unescaped once', '<setting-ref data-id="1">&amp;lt;</setting-ref>', '&lt;'],
    ['two references on a line', '<setting-ref data-id="1">甲</setting-ref>和<setting-ref data-id="2">乙</setting-ref>', '甲和乙'],
    // Bold touching text around a reference is stored as the element: "**" next to "<" and a letter would not close.
    ['a reference inside bold under a heading', '# 第一章\n\n<strong><setting-ref data-id="12" data-type="character" data-name="林晚">林晚</setting-ref></strong>推开门。', '第一章\n\n林晚推开门。'],
  ])('%s', (_label, input, expected) => {
    expect(stripMarkdown(input)).toBe(expected)
  })
})
