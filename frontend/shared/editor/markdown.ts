// The stored text format of chapters and notes: Markdown with inline <setting-ref> elements.
//
// Writing: the surface's HTML goes through turndown with the GitHub rules and our own rules (paragraphs trimmed,
// setting references as inline HTML, tables and task items as Tiptap draws them). The document is converted one
// top-level block at a time and the pieces are joined by a blank line; the writing surface caches the pieces per
// block, so both paths give the same text.
// Reading: marked with the GitHub extensions and without turning single line breaks into breaks, then DOMPurify,
// because the result is HTML made from stored text. Plain text of stored text is storedText.ts.
import TurndownService from 'turndown'
import { strikethrough } from 'turndown-plugin-gfm'
import { Marked, type Tokens } from 'marked'
import DOMPurify from 'dompurify'

/** Escape a setting's name or text for the stored element: & " < >. */
export function escapeSettingRef(value: string): string {
  return value.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
}

export interface SettingRefAttrs {
  id: number | null
  type: string
  name: string
  bookId: number | null
}

/** The stored element of a setting reference enclosing its text. */
export function settingRefElement(attrs: SettingRefAttrs, text: string): string {
  const type = attrs.type || 'character'
  const name = attrs.name || text
  const bookPart = attrs.bookId != null && String(attrs.bookId) !== '' ? ` data-book-id="${escapeSettingRef(String(attrs.bookId))}"` : ''
  return (
    `<setting-ref data-id="${attrs.id ?? ''}" data-type="${escapeSettingRef(type)}" data-name="${escapeSettingRef(name)}"${bookPart}>` +
    `${escapeSettingRef(text)}</setting-ref>`
  )
}

/** Reads the integer attribute of an element; null when missing or not a number. */
export function intAttr(el: Element, name: string): number | null {
  const raw = el.getAttribute(name)
  if (raw == null || raw.trim() === '') return null
  const n = Number(raw)
  return Number.isFinite(n) ? Math.trunc(n) : null
}

const INLINE_PARENTS = new Set([
  'P', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'A', 'EM', 'I', 'STRONG', 'B', 'S', 'DEL', 'STRIKE', 'CODE', 'SPAN', 'U',
  'SETTING-REF', 'TH', 'TD', 'LABEL',
])

/** Whether a node sits directly in a list item (task items keep their body in a <div>). */
function inListItem(node: Node): boolean {
  const parent = node.parentNode
  if (!parent) return false
  if (parent.nodeName === 'LI') return true
  return parent.nodeName === 'DIV' && parent.parentNode?.nodeName === 'LI'
}

/** A list item's body indented under its marker; blank lines stay empty. */
function indentItem(content: string, width: number): string {
  return content
    .replace(/^\n+/, '')
    .replace(/\n+$/, '')
    .replace(/\n(?=[^\n])/g, '\n' + ' '.repeat(width))
}

function isCell(node: Node | null): boolean {
  return !!node && (node.nodeName === 'TD' || node.nodeName === 'TH')
}

/** Markdown of a table cell's inner content, kept on one line. */
function cellMarkdown(content: string): string {
  return content
    .trim()
    .replace(/ {2}\n/g, '<br>')
    .replace(/\n+/g, ' ')
    .replace(/\|/g, '\\|')
}

function createTurndown(): TurndownService {
  const service = new TurndownService({
    headingStyle: 'atx',
    bulletListMarker: '-',
    codeBlockStyle: 'fenced',
    emDelimiter: '*',
  })
  service.use(strikethrough)

  const baseEscape = service.escape.bind(service)
  // Besides turndown's own escapes: a lone "~" would read back as strikethrough, "<" before a letter as a tag, and
  // "&" starting an entity ("&lt;", "&#39;", "&nbsp;") as the character it names. A lone "&" reads back as itself.
  // At a line start, "2)" would start an ordered list, and "1.", "+" or "#" alone (or before a tab) an empty list
  // item or heading, which turndown only escapes when a space follows.
  service.escape = (text: string) =>
    baseEscape(text)
      .replace(/^(\d+)([.)])(?=\s|$)/, '$1\\$2')
      .replace(/^\+(?=\s|$)/, '\\+')
      .replace(/^(#{1,6})(?=\s|$)/, '\\$1')
      .replace(/~/g, '\\~')
      .replace(/<(?=[A-Za-z/!?])/g, '\\<')
      .replace(/&(?=#[0-9]{1,7};|#[xX][0-9a-fA-F]{1,6};|[A-Za-z][A-Za-z0-9]{0,31};)/g, '\\&')

  service.addRule('paragraph', {
    filter: 'p',
    replacement(content, node) {
      const text = content.trim()
      if (isCell(node.parentNode)) {
        // Cells hold one line: further paragraphs of a cell are joined with a break.
        const prev = (node as Element).previousElementSibling
        return (prev && prev.nodeName === 'P' && text ? '<br>' : '') + text
      }
      if (inListItem(node)) {
        // Items stay tight: a line feed next to a nested list, a blank line only between two paragraphs.
        const next = (node as Element).nextElementSibling
        return '\n' + text + (next && next.nodeName === 'P' ? '\n\n' : '\n')
      }
      return '\n\n' + text + '\n\n'
    },
  })

  // "*" and "**" only open and close next to letters: a run that starts or ends with punctuation ("「", "！", the "<"
  // of a reference) and touches text outside would read back as literal stars, which is common in Chinese text.
  // Such a run is written as the element itself; Markdown inside it is still read.
  const emphasis = (delimiter: string, tag: string) => (content: string) => {
    if (!content.trim()) return ''
    const edges = Array.from(content)
    const plainEdge = (ch: string | undefined) => !!ch && !/[\p{P}\p{S}\s]/u.test(ch)
    return plainEdge(edges[0]) && plainEdge(edges[edges.length - 1]) ? delimiter + content + delimiter : `<${tag}>${content}</${tag}>`
  }
  service.addRule('strong', { filter: ['strong', 'b'], replacement: emphasis('**', 'strong') })
  service.addRule('emphasis', { filter: ['em', 'i'], replacement: emphasis('*', 'em') })

  service.addRule('heading', {
    filter: ['h1', 'h2', 'h3', 'h4', 'h5', 'h6'],
    replacement(content, node) {
      const level = Number(node.nodeName.charAt(1))
      const text = content.trim()
      return text ? '\n\n' + '#'.repeat(level) + ' ' + text + '\n\n' : '\n\n'
    },
  })

  service.addRule('settingReference', {
    filter: (node) => node.nodeName === 'SETTING-REF',
    replacement(_content, node) {
      const el = node as Element
      const text = (el.textContent ?? '').trim()
      if (!text) return ''
      const bookRaw = el.getAttribute('data-book-id')
      return settingRefElement(
        {
          id: intAttr(el, 'data-id'),
          type: el.getAttribute('data-type') || 'character',
          name: el.getAttribute('data-name') || text,
          bookId: bookRaw != null && bookRaw.trim() !== '' ? intAttr(el, 'data-book-id') : null,
        },
        text,
      )
    },
  })

  service.addRule('image', {
    filter: 'img',
    replacement(_content, node) {
      const el = node as Element
      const src = (el.getAttribute('src') || '').replace(/([<>()])/g, '\\$1')
      if (!src) return ''
      const alt = service.escape((el.getAttribute('alt') || '').replace(/\s*\n\s*/g, ' '))
      const md = `![${alt}](${src.includes(' ') ? `<${src}>` : src})`
      // A picture standing on its own (not inside a line of text) is its own block.
      const parent = node.parentNode
      return parent && INLINE_PARENTS.has(parent.nodeName) ? md : '\n\n' + md + '\n\n'
    },
  })

  service.addRule('list', {
    filter: ['ul', 'ol'],
    replacement(content, node) {
      return inListItem(node) ? '\n' + content.replace(/\n+$/, '') + '\n' : '\n\n' + content + '\n\n'
    },
  })
  service.addRule('listItem', {
    filter: (node) => node.nodeName === 'LI' && (node as Element).getAttribute('data-type') !== 'taskItem',
    replacement(content, node) {
      let prefix = '-   '
      const parent = node.parentNode as Element | null
      if (parent?.nodeName === 'OL') {
        const start = Number(parent.getAttribute('start') || 1)
        const index = Array.prototype.indexOf.call(parent.children, node)
        prefix = `${(Number.isFinite(start) ? start : 1) + index}.  `
      }
      return prefix + indentItem(content, prefix.length) + (node.nextSibling ? '\n' : '')
    },
  })

  // Task items as the editor draws them: <li data-type="taskItem" data-checked><label><input></label><div>…</div></li>
  service.addRule('taskCheckbox', {
    filter: (node) => node.nodeName === 'LABEL' && (node.parentNode as Element | null)?.getAttribute?.('data-type') === 'taskItem',
    replacement: () => '',
  })
  service.addRule('taskItem', {
    filter: (node) => node.nodeName === 'LI' && (node as Element).getAttribute('data-type') === 'taskItem',
    replacement(content, node) {
      const checked = (node as Element).getAttribute('data-checked') === 'true'
      const marker = '-   '
      return marker + (checked ? '[x] ' : '[ ] ') + indentItem(content, marker.length) + (node.nextSibling ? '\n' : '')
    },
  })
  service.addRule('taskInput', {
    filter: (node) => node.nodeName === 'INPUT' && (node as HTMLInputElement).type === 'checkbox',
    replacement: (_c, node) => ((node as HTMLInputElement).checked ? '[x] ' : '[ ] '),
  })

  // Tables: the first row is the header row; column groups and cell paragraphs are the editor's.
  const cellText = new WeakMap<Node, string>()
  service.addRule('tableCell', {
    filter: ['th', 'td'],
    replacement(content, node) {
      cellText.set(node, cellMarkdown(content))
      return ''
    },
  })
  service.addRule('tablePart', {
    filter: ['thead', 'tbody', 'tfoot', 'tr', 'colgroup', 'col'],
    replacement: () => '',
  })
  service.addRule('table', {
    filter: 'table',
    replacement(_content, node) {
      const rows = Array.from((node as HTMLTableElement).rows)
      if (!rows.length) return ''
      const width = Math.max(...rows.map((r) => r.cells.length), 1)
      const line = (cells: string[]) => '| ' + cells.join(' | ') + ' |'
      const out = rows.map((row) => {
        const cells = Array.from(row.cells).map((c) => cellText.get(c) ?? cellMarkdown(c.textContent ?? ''))
        while (cells.length < width) cells.push('')
        return line(cells)
      })
      out.splice(1, 0, line(new Array(width).fill('---')))
      return '\n\n' + out.join('\n') + '\n\n'
    },
  })

  return service
}

let turndownService: TurndownService | null = null

function turndown(): TurndownService {
  if (!turndownService) turndownService = createTurndown()
  return turndownService
}

/** Markdown of one block element (or a run of inline content wrapped in a container), trimmed. */
export function blockElementToMarkdown(container: HTMLElement): string {
  return turndown().turndown(container).trim()
}

const BLOCK_TAGS = new Set([
  'P', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'UL', 'OL', 'LI', 'BLOCKQUOTE', 'PRE', 'TABLE', 'HR', 'DIV', 'IMG',
  'SECTION', 'ARTICLE', 'HEADER', 'FOOTER', 'ASIDE', 'NAV', 'FIGURE', 'DL', 'ADDRESS',
])

/** Join block pieces: empty pieces vanish, the others are separated by a blank line. */
export function joinBlocks(pieces: Iterable<string>): string {
  const kept: string[] = []
  for (const p of pieces) if (p) kept.push(p)
  return kept.join('\n\n')
}

/** The stored Markdown of an HTML document (the surface's HTML, or a note's `content_html`). */
export function htmlToMarkdown(html: string): string {
  if (!html || !html.trim()) return ''
  const doc = new DOMParser().parseFromString(`<body>${html}</body>`, 'text/html')
  const pieces: string[] = []
  let inlineRun: HTMLElement | null = null
  const flushInline = () => {
    if (inlineRun) pieces.push(blockElementToMarkdown(inlineRun))
    inlineRun = null
  }
  for (const child of Array.from(doc.body.childNodes)) {
    if (child.nodeType === Node.ELEMENT_NODE && BLOCK_TAGS.has(child.nodeName)) {
      flushInline()
      const box = doc.createElement('div')
      box.appendChild(child)
      pieces.push(blockElementToMarkdown(box))
    } else if (child.nodeType === Node.ELEMENT_NODE || child.nodeType === Node.TEXT_NODE) {
      if (!inlineRun) inlineRun = doc.createElement('p')
      inlineRun.appendChild(child)
    }
  }
  flushInline()
  return joinBlocks(pieces).trim()
}

function createMarked(): Marked {
  // Set while a list made only of task items is being drawn, so its check boxes become item attributes.
  let inTaskList = 0
  const marked = new Marked({ gfm: true, breaks: false })
  marked.use({
    tokenizer: {
      // A bare address is taken as a link without reading its escapes, so a typed "https://a.cn/x_y" (stored as
      // "x\_y") would show its backslashes. Such an address reads as text; addresses the surface linked are stored
      // as links. Returning false hands every other address to the usual rule.
      url(src: string) {
        if (/^(?:https?:\/\/|ftp:\/\/|www\.)\S*\\/i.test(src)) return undefined
        return false
      },
    },
    renderer: {
      list(token: Tokens.List) {
        const allTasks = token.items.length > 0 && token.items.every((i) => i.task)
        if (!allTasks) return false
        inTaskList++
        try {
          const items = token.items
            .map((item) => {
              const body = this.parser.parse(item.tokens)
              return `<li data-type="taskItem" data-checked="${item.checked ? 'true' : 'false'}">${body}</li>\n`
            })
            .join('')
          return `<ul data-type="taskList">\n${items}</ul>\n`
        } finally {
          inTaskList--
        }
      },
      checkbox({ checked }: Tokens.Checkbox) {
        // Inside a task list the state is on the item; elsewhere (a list mixing tasks and plain items) keep the mark as text.
        if (inTaskList > 0) return ''
        return checked ? '[x] ' : '[ ] '
      },
    },
  })
  return marked
}

let markedInstance: Marked | null = null

/** HTML of stored Markdown, sanitised: what the surface loads and what notes store as `content_html`. */
export function markdownToHtml(markdown: string | null | undefined): string {
  if (!markdown || !markdown.trim()) return ''
  if (!markedInstance) markedInstance = createMarked()
  const html = markedInstance.parse(markdown, { async: false }) as string
  return DOMPurify.sanitize(html, { ADD_TAGS: ['setting-ref'] }) as string
}
