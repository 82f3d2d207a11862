import { afterEach, describe, expect, it } from 'vitest'
import { Editor } from '@tiptap/core'
import { surfaceExtensions } from './extensions'
import { htmlToMarkdown, markdownToHtml } from './markdown'
import { storedPlainText as markdownPlainText } from './storedText'
import { MarkdownTracker } from './markdownTracker'

const editors: Editor[] = []
afterEach(() => {
  while (editors.length) editors.pop()!.destroy()
})

function load(markdown: string): Editor {
  const editor = new Editor({ extensions: surfaceExtensions(), content: markdownToHtml(markdown) })
  editors.push(editor)
  return editor
}

function stored(editor: Editor): string {
  return htmlToMarkdown(editor.getHTML())
}

interface Ref {
  id: number | null
  type: string
  name: string
  bookId: number | null
  text: string
}

function references(editor: Editor): Ref[] {
  const refs: Ref[] = []
  editor.state.doc.descendants((node) => {
    const mark = node.marks.find((m) => m.type.name === 'settingReference')
    if (node.isText && mark) refs.push({ ...(mark.attrs as Omit<Ref, 'text'>), text: node.text ?? '' })
  })
  return refs
}

describe('stored Markdown round trip', () => {
  it.each([
    ['headings', '# 第一章\n\n## 小节\n\n### 再小一节'],
    ['paragraphs', '第一段。\n\n第二段，有**加粗**和*斜体*。'],
    ['bullet list', '-   甲\n-   乙\n    -   乙之一'],
    ['ordered list', '1.  一\n2.  二'],
    ['task items', '-   [x] 写完大纲\n-   [ ] 改第三章'],
    ['table', '| 人物 | 身份 |\n| --- | --- |\n| 陈道之 | 主角 |\n| 林 \\| 月 |  |'],
    ['strikethrough', '这是~删掉的~字'],
    ['blockquote and rule', '> 引用一句\n\n* * *\n\n后文'],
    ['code block', '```js\nconst a = 1\n```'],
    ['link and image', '[墨巢](https://example.com/a)\n\n![封面](https://img.example.com/a.png)'],
    ['tilde and angle bracket text', '好啊\\~ 你\\~好 a \\<b> c'],
  ])('%s reads back to the same text', (_name, markdown) => {
    const editor = load(markdown)
    expect(stored(editor)).toBe(markdown)
  })

  it.each([
    ['&lt;'],
    ['&gt;'],
    ['&amp;'],
    ['&#39;'],
    ['&#x4e2d;'],
    ['&nbsp;'],
    ['a & b'],
    ['&'],
    ['写 &lt;b&gt; 与 &amp;amp; 和 &copy'],
  ])('typed text %s reads back as typed', (typed) => {
    const editor = load('')
    editor.commands.insertContent({ type: 'text', text: typed })
    const markdown = stored(editor)
    const again = load(markdown)
    expect(again.state.doc.textContent).toBe(typed)
    expect(stored(again)).toBe(markdown)
  })

  it.each<[string, Ref]>([
    ['plain name with a book', { id: 12, type: 'character', name: '陈道之', bookId: 3, text: '陈道之' }],
    ['no book', { id: 7, type: 'place', name: '青冥山', bookId: null, text: '青冥山' }],
    ['quote in the name', { id: 5, type: 'item', name: '"诛仙"剑', bookId: 3, text: '"诛仙"剑' }],
    ['ampersand and angle brackets', { id: 9, type: 'faction', name: 'A&B <宗>', bookId: 1, text: 'A&B <宗>' }],
  ])('setting reference: %s', (_name, ref) => {
    const editor = load('')
    editor.commands.insertSettingReference({ id: ref.id, type: ref.type, name: ref.name, bookId: ref.bookId })
    editor.commands.insertContent('说道')
    const markdown = stored(editor)
    const again = load(markdown)
    expect(references(again)).toEqual([ref])
    expect(again.state.doc.textContent).toBe(`${ref.text} 说道`)
    expect(stored(again)).toBe(markdown)
  })

  it('writes a reference as the inline element with escaped name and text', () => {
    const editor = load('')
    editor.commands.insertSettingReference({ id: 12, type: 'character', name: '阿"福"&<小>', bookId: 3 })
    expect(stored(editor)).toBe(
      '<setting-ref data-id="12" data-type="character" data-name="阿&quot;福&quot;&amp;&lt;小&gt;" data-book-id="3">' +
        '阿&quot;福&quot;&amp;&lt;小&gt;</setting-ref>',
    )
  })

  it('reads a reference without type or name with the defaults', () => {
    const editor = load('<setting-ref data-id="4">林月</setting-ref>来了')
    expect(references(editor)).toEqual([{ id: 4, type: 'character', name: '林月', bookId: null, text: '林月' }])
  })

  it('trims paragraphs, full-width indentation included', () => {
    const editor = load('')
    editor.commands.setContent('<p>\u3000\u3000他走了。 </p><p>  </p><p>\u3000又回来了</p>')
    expect(stored(editor)).toBe('他走了。\n\n又回来了')
  })

  it('gives an empty document for empty text', () => {
    const editor = load('')
    expect(editor.state.doc.textContent).toBe('')
    expect(stored(editor)).toBe('')
  })

  it('writes a freshly inserted table with its empty cells', () => {
    const editor = load('')
    editor.commands.insertTable({ rows: 3, cols: 3, withHeaderRow: true })
    expect(stored(editor)).toBe('|  |  |  |\n| --- | --- | --- |\n|  |  |  |\n|  |  |  |')
  })

  it('does not turn single line breaks into breaks', () => {
    const editor = load('一行\n二行')
    expect(editor.state.doc.childCount).toBe(1)
    expect(editor.getHTML()).not.toContain('<br')
  })
})

describe('markdownToHtml', () => {
  it('removes scripts and event handlers from stored text', () => {
    const html = markdownToHtml('hi <img src="x" onerror="alert(1)"><script>alert(2)</script>')
    expect(html).not.toMatch(/onerror|<script/i)
  })

  it('keeps setting references and task lists', () => {
    const html = markdownToHtml('<setting-ref data-id="1" data-type="place" data-name="山">山</setting-ref>\n\n- [x] a')
    expect(html).toContain('<setting-ref data-id="1" data-type="place" data-name="山">山</setting-ref>')
    expect(html).toContain('data-type="taskItem" data-checked="true"')
  })
})

describe('visible text', () => {
  const ref = '<setting-ref data-id="12" data-type="character" data-name="陈道之" data-book-id="3">陈道之</setting-ref>'
  const cases: [string, string, string][] = [
    ['a reference is its text', `${ref}点了点头。`, '陈道之点了点头。'],
    ['an image leaves nothing', '看图\n\n![封面](https://img.example.com/a-very-long-address.png)\n\n完', '看图完'],
    ['an inline image inside a line', '前![图](https://img.example.com/b.png)后', '前后'],
    ['raw tags are dropped, their text kept', '<span data-x="1">甲</span>乙', '甲乙'],
    ['Markdown syntax is not text', '## 第一节\n\n**加粗** 与 *斜体* ~删~\n\n-   列表\n\n> 引用', '第一节加粗与斜体删列表引用'],
    ['escaped characters are the characters', '好啊\\~ a \\<b> \\&lt;', '好啊~a<b>&lt;'],
    ['a table is its cells', '| 人物 | 身份 |\n| --- | --- |\n| 陈道之 | 主角 |', '人物身份陈道之主角'],
    ['empty text', '', ''],
  ]
  const visible = (t: string) => t.replace(/\s/g, '')

  it.each(cases)('%s', (_name, markdown, expected) => {
    expect(visible(markdownPlainText(markdown))).toBe(expected)
  })

  it.each(cases)('the surface shows the same text: %s', (_name, markdown, expected) => {
    const editor = load(markdown)
    const tracker = new MarkdownTracker(editor.schema)
    tracker.update(editor.state.doc)
    expect(visible(tracker.plainText)).toBe(expected)
  })

  it('the surface follows edits block by block', () => {
    const editor = load(`第一段\n\n${ref}来了`)
    const tracker = new MarkdownTracker(editor.schema)
    tracker.update(editor.state.doc)
    expect(tracker.plainText).toBe('第一段\n陈道之来了')
    editor.chain().setTextSelection(editor.state.doc.content.size - 1).insertSettingReference({ id: 4, type: 'place', name: '青冥山' }).run()
    tracker.update(editor.state.doc)
    expect(tracker.plainText).toBe('第一段\n陈道之来了青冥山 ')
  })
})

describe('tracker follows the full conversion', () => {
  type Step = (e: Editor) => void
  const end = (e: Editor) => e.state.doc.content.size - 1
  const middle = (e: Editor) => Math.max(1, Math.floor(e.state.doc.content.size / 2))
  const scripts: [string, string, Step[]][] = [
    [
      'typing at the end and in the middle',
      '第一段\n\n第二段\n\n第三段',
      [
        (e) => e.chain().setTextSelection(end(e)).insertContent('续').run(),
        (e) => e.chain().setTextSelection(middle(e)).insertContent('插').run(),
        (e) => e.commands.splitBlock(),
        (e) => e.commands.insertContent('新段'),
      ],
    ],
    [
      'an unclosed "<" closed by a later block',
      '甲 < 乙\n\n丙\n\n丁',
      [
        (e) => e.chain().setTextSelection(end(e)).insertContent(' > 戊').run(),
        (e) => e.chain().setTextSelection(3).insertContent('<').run(),
        (e) => e.commands.undo(),
        (e) => e.chain().setTextSelection(end(e)).insertContent('<').run(),
      ],
    ],
    [
      'deleting, merging and empty paragraphs',
      '一\n\n二\n\n三',
      [
        (e) => e.chain().setTextSelection(end(e)).splitBlock().splitBlock().run(),
        (e) => e.chain().setTextSelection({ from: 2, to: 5 }).deleteSelection().run(),
        (e) => e.commands.selectAll(),
        (e) => e.commands.deleteSelection(),
        (e) => e.commands.insertContent('重写'),
      ],
    ],
    [
      'marks, references, lists and tables',
      '正文',
      [
        (e) => e.chain().selectAll().toggleBold().run(),
        (e) => e.chain().setTextSelection(end(e)).insertSettingReference({ id: 3, type: 'place', name: '山<门>' }).run(),
        (e) => e.commands.toggleBulletList(),
        (e) => e.chain().setTextSelection(end(e)).insertTable({ rows: 2, cols: 2, withHeaderRow: true }).run(),
        (e) => e.commands.insertContent('格子'),
      ],
    ],
  ]

  it.each(scripts)('%s', (_name, initial, steps) => {
    const editor = load(initial)
    const tracker = new MarkdownTracker(editor.schema)
    tracker.update(editor.state.doc)
    for (const step of steps) {
      step(editor)
      tracker.update(editor.state.doc)
      const full = stored(editor)
      expect(tracker.markdown).toBe(full)
      expect(tracker.count).toBe(countOf(full))
    }
  })
})

import { countText as countOf } from '@/shared/textCount'
