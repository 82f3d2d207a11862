import { describe, expect, it } from 'vitest'
import { StreamingMarkdown, renderChatMarkdown } from './chatMarkdown'

describe('renderChatMarkdown', () => {
  it.each([
    ['raw HTML stays text', '看这个 <script>alert(1)</script> 和 <b>粗</b>', ['&lt;script&gt;', '&lt;b&gt;'], ['<script', '<b>']],
    ['a raw HTML block stays text', '<div onclick="x()">块</div>', ['&lt;div'], ['<div']],
    ['single line breaks are kept', '第一行\n第二行', ['第一行<br>第二行'], []],
    ['bold and lists', '- **名字**：好', ['<li><strong>名字</strong>：好</li>'], []],
    ['a javascript: link loses its address', '[点我](javascript:alert(1))', [], ['javascript:']],
    ['web links are marked for the opener', '[站点](https://example.com)', ['data-chat-link', 'href="https://example.com"'], []],
    ['tables', '| a | b |\n| --- | --- |\n| 1 | 2 |', ['<table>', '<td>1</td>'], []],
  ])('%s', (_name, input, present, absent) => {
    const html = renderChatMarkdown(input)
    for (const p of present) expect(html).toContain(p)
    for (const a of absent) expect(html).not.toContain(a)
  })

  it('is empty for no text', () => {
    expect(renderChatMarkdown('')).toBe('')
    expect(renderChatMarkdown(null)).toBe('')
  })
})

describe('StreamingMarkdown', () => {
  it('renders finished blocks once and the open tail per delta', () => {
    const md = new StreamingMarkdown()
    expect(md.update('**一')).toContain('**一')
    expect(md.blocks).toHaveLength(0)
    const tail = md.update('**一**\n\n- 二')
    expect(md.blocks).toEqual(['<p><strong>一</strong></p>\n'])
    expect(tail).toContain('<li>二</li>')
    const first = md.blocks[0]
    md.update('**一**\n\n- 二\n- 三')
    expect(md.blocks[0]).toBe(first)
    expect(md.blocks).toHaveLength(1)
  })

  it('keeps a code fence with blank lines open', () => {
    const md = new StreamingMarkdown()
    md.update('```\na\n\nb')
    expect(md.blocks).toHaveLength(0)
  })
})
