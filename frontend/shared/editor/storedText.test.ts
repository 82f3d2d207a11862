import { afterEach, describe, expect, it } from 'vitest'
import { Editor } from '@tiptap/core'
import { surfaceExtensions } from './extensions'
import { htmlToMarkdown, markdownToHtml } from './markdown'
import { MarkdownTracker } from './markdownTracker'
import { insertPlainText } from './plainText'
import { countNonWhitespace, countText } from '@/shared/textCount'
import { documentPlainText, plainToStored, storedExportText, storedPlainText } from './storedText'

const editors: Editor[] = []
afterEach(() => {
  while (editors.length) editors.pop()!.destroy()
})

function surface(markdown = ''): Editor {
  const editor = new Editor({ extensions: surfaceExtensions(), content: markdownToHtml(markdown) })
  editors.push(editor)
  return editor
}

function stored(editor: Editor): string {
  return htmlToMarkdown(editor.getHTML())
}

// Typed text: every line is a paragraph, as the writer would type it (no formatting asked for).
const TYPED: [string, string][] = [
  ['the issue: snake case, a bracket note, a product and a row of stars', '变量 snake_case_name 和 [注] 以及 5*3=15 还有 ***'],
  ['the issue: a tilde after a word', '好啊~她笑着说'],
  ['underscores', '_开头 与 中_间_ 与 结尾_'],
  ['asterisks', '*开头* 与 **中间** 与 a*b*c'],
  ['brackets and a link look-alike', '[开头] 与 [链](http://x) 与 ![图](x.png)'],
  ['tildes', '~开头 与 ~~删~~ 与 尾~'],
  ['backslashes', '\\开头 与 a\\b 与 \\_\\* 与 结尾\\'],
  ['a heading mark', '# 不是标题'],
  ['a heading mark without a space', '#标签 #话题'],
  ['a quote mark', '> 不是引用'],
  ['list marks', '- 甲\n+ 乙\n* 丙\n1. 丁\n2) 戊'],
  ['list and heading marks standing alone', '-\n+\n*\n1.\n2)\n#\n###'],
  ['an exclamation mark', '! 开头 与 中!间'],
  ['backticks', '`开头` 与 ``双`` 与 ```三'],
  ['pipes that look like a table', '| 甲 | 乙 |\n| --- | --- |\n| 1 | 2 |'],
  ['angle brackets and tags', '<开头> 与 <b>粗</b> 与 a < b > c 与 <http://x>'],
  ['ampersands and entities', '& 与 &amp; 与 &lt;3 与 &#39; 与 &copy'],
  ['a rule look-alike', '---\n***\n___'],
  ['a setext look-alike', '标题\n==='],
  ['full-width punctuation', '「你好」，他说：“走吧！”……'],
  ['addresses', 'https://example.com/a_b_c?x=*y* 与 www.example.com/[1] 与 a_b@example.com'],
]

describe('typed text → stored → plain text is what was typed', () => {
  it.each(TYPED)('%s', (_label, typed) => {
    const editor = surface()
    insertPlainText(editor, typed)
    const markdown = stored(editor)
    expect(storedPlainText(markdown)).toBe(typed)
    expect(storedExportText(markdown)).toBe(typed.split('\n').join('\n\n'))
    // The count of the stored text is the count of what was typed: escapes, entities and look-alike tags included.
    expect(countText(markdown)).toBe(countNonWhitespace(typed))
    // The surface that loads the stored text shows the same text.
    const again = surface(markdown)
    const tracker = new MarkdownTracker(again.schema)
    tracker.update(again.state.doc)
    expect(tracker.plainText).toBe(typed)
  })
})

describe('structure in the plain forms', () => {
  type Build = (e: Editor) => void
  const cases: [string, Build, string, string][] = [
    [
      'a setting reference is its name',
      (e) => {
        e.commands.insertSettingReference({ id: 12, type: 'character', name: 'A&B <宗>_主', bookId: 3 })
        e.commands.insertContent('说道')
      },
      'A&B <宗>_主 说道',
      'A&B <宗>_主 说道',
    ],
    [
      'emphasis ending or starting with punctuation next to text',
      (e) => {
        e.commands.setContent('<p><strong>走！</strong>他说<em>「好」</em>吧<strong>林<em>月</em></strong>来</p>')
        e.chain().setTextSelection(3).insertSettingReference({ id: 1, type: 'place', name: '山' }).run()
        e.chain().setTextSelection({ from: 3, to: 4 }).toggleBold().run()
      },
      '走！山 他说「好」吧林月来',
      '走！山 他说「好」吧林月来',
    ],
    [
      'a heading and a paragraph',
      (e) => {
        e.commands.setContent('<h2>雨_夜</h2><p>他*来*了</p>')
      },
      '雨_夜\n他*来*了',
      '雨_夜\n\n他*来*了',
    ],
    [
      'bullet, ordered and task lists',
      (e) => {
        e.commands.setContent(
          '<ul><li><p>甲_1</p></li><li><p>乙</p></li></ul><ol><li><p>一</p></li></ol>' +
            '<ul data-type="taskList"><li data-type="taskItem" data-checked="true"><p>写[完]</p></li></ul>',
        )
      },
      '甲_1\n乙\n一\n写[完]',
      '· 甲_1\n· 乙\n\n一\n\n· [x] 写[完]',
    ],
    [
      'a quote, a picture, a rule and a code block',
      (e) => {
        e.commands.setContent(
          '<blockquote><p>引*文*</p></blockquote><img src="https://img.example.com/a.png" alt="封面"><hr><pre><code>let a_b = 1</code></pre><p>完</p>',
        )
      },
      '引*文*\nlet a_b = 1\n完',
      '引*文*\n\n封面\n\n完',
    ],
    [
      'a table',
      (e) => {
        e.commands.setContent('<table><tr><th><p>人物</p></th><th><p>身份</p></th></tr><tr><td><p>林_月</p></td><td><p>主角</p></td></tr></table>')
      },
      '人物\t身份\n林_月\t主角',
      '人物\t身份\n林_月\t主角',
    ],
  ]

  it.each(cases)('%s', (_label, build, text, exported) => {
    const editor = surface()
    build(editor)
    const markdown = stored(editor)
    // Empty lines in the "text" form depend on how a picture splits its paragraph; only the lines matter there.
    expect(storedPlainText(markdown).replace(/\n+/g, '\n')).toBe(text)
    expect(storedExportText(markdown)).toBe(exported)
    expect(documentPlainText(editor.state.doc, 'export')).toBe(exported)
  })

  it('keeps single line breaks of text the surface did not write', () => {
    expect(storedExportText('> 引文\n>紧贴\n\n一行\n二行')).toBe('引文\n紧贴\n\n一行\n二行')
  })

  it.each([[''], ['   \n\n'], [null], [undefined]])('gives nothing for empty text (%j)', (markdown) => {
    expect(storedPlainText(markdown)).toBe('')
    expect(storedExportText(markdown)).toBe('')
  })
})

describe('plainToStored', () => {
  it.each(TYPED)('%s reads back as typed, blank lines dropped', (_label, typed) => {
    expect(storedPlainText(plainToStored(`  ${typed}\n\n`))).toBe(typed)
  })
})
