// Stored chapter and note text (Markdown with <setting-ref> elements) as plain text, read exactly as the writing
// surface reads it: the stored form is parsed into the surface's own document and every node gives its plain form.
// Nothing here removes marks with patterns, so an escaped character ("\_", "\*", "\[", "\~", "\\") is the
// character the writer typed, and a setting reference is its name.
//
// Two forms of the same walk:
// - "text": what the writer wrote, blocks one per line, nothing added (the sprint counter, the selection);
// - "export": laid out for a reader outside the app (text files, share images): top-level blocks apart by a blank
//   line, bullets drawn as "· ", task items with "[x] " / "[ ] ", a picture as its alternative text, table rows one
//   per line with cells apart by a tab, code blocks left out.
import { getSchema } from '@tiptap/core'
import { DOMParser as DocumentParser, type Node as DocNode, type Schema } from '@tiptap/pm/model'
import { surfaceExtensions } from './extensions'
import { htmlToMarkdown, markdownToHtml } from './markdown'

export type PlainForm = 'text' | 'export'

let surfaceSchema: Schema | null = null

function schema(): Schema {
  if (!surfaceSchema) surfaceSchema = getSchema(surfaceExtensions())
  return surfaceSchema
}

/**
 * Single line breaks inside a paragraph of stored text (text not written by the surface, which never makes them)
 * stay line breaks in plain text instead of melting into one line.
 */
function keepSoftBreaks(root: Node): void {
  const doc = root.ownerDocument ?? (root as Document)
  const walker = doc.createTreeWalker(root, NodeFilter.SHOW_TEXT)
  const texts: Text[] = []
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const t = n as Text
    if (t.data.includes('\n') && t.data.trim() !== '' && !t.parentElement?.closest('pre')) texts.push(t)
  }
  for (const t of texts) {
    const parts = t.data.split(/[ \t]*\n[ \t]*/)
    const frag = doc.createDocumentFragment()
    parts.forEach((part, i) => {
      if (i > 0) frag.appendChild(doc.createElement('br'))
      if (part) frag.appendChild(doc.createTextNode(part))
    })
    t.replaceWith(frag)
  }
}

/** The surface's document of stored text (an empty document for empty text). */
export function storedToDocument(markdown: string | null | undefined): DocNode {
  const html = markdownToHtml(markdown)
  const dom = new DOMParser().parseFromString(`<body>${html}</body>`, 'text/html')
  keepSoftBreaks(dom.body)
  return DocumentParser.fromSchema(schema()).parse(dom.body)
}

/** The plain form of the inline content of a text block: text (references included), breaks as line feeds. */
function inlineText(block: DocNode, form: PlainForm): string {
  let out = ''
  block.forEach((child) => {
    if (child.isText) out += child.text ?? ''
    else if (child.type.name === 'hardBreak') out += '\n'
    else if (child.type.name === 'image') out += form === 'export' ? String(child.attrs.alt ?? '') : ''
    else out += child.textContent
  })
  return out
}

function listMarker(list: DocNode, item: DocNode): string {
  if (list.type.name === 'bulletList') return '· '
  if (list.type.name === 'taskList') return item.attrs.checked ? '· [x] ' : '· [ ] '
  return ''
}

/** Appends the plain lines of one block (a text block gives one entry, which may hold line feeds). */
function blockLines(node: DocNode, form: PlainForm, out: string[]): void {
  const name = node.type.name
  if (node.isTextblock) {
    if (name === 'codeBlock' && form === 'export') return
    out.push(inlineText(node, form))
    return
  }
  switch (name) {
    case 'image':
      out.push(form === 'export' ? String(node.attrs.alt ?? '') : '')
      return
    case 'horizontalRule':
      out.push('')
      return
    case 'bulletList':
    case 'orderedList':
    case 'taskList':
      node.forEach((item) => {
        const lines: string[] = []
        item.forEach((child) => blockLines(child, form, lines))
        if (form === 'export') lines[0] = listMarker(node, item) + (lines[0] ?? '')
        out.push(...lines)
      })
      return
    case 'table':
      node.forEach((row) => {
        const cells: string[] = []
        row.forEach((cell) => {
          const lines: string[] = []
          cell.forEach((child) => blockLines(child, form, lines))
          cells.push(lines.join(' '))
        })
        out.push(cells.join('\t'))
      })
      return
    default:
      // Quotes and any other container: their blocks in order.
      node.forEach((child) => blockLines(child, form, out))
  }
}

/** The plain form of one top-level block of the surface's document. */
export function blockPlainText(block: DocNode, form: PlainForm = 'text'): string {
  const lines: string[] = []
  blockLines(block, form, lines)
  return lines.join('\n')
}

/**
 * The plain form of a document (or a cut of it): "text" puts every top-level block on its own line; "export" leaves
 * out blocks with nothing to read and puts a blank line between the others.
 */
export function documentPlainText(doc: DocNode, form: PlainForm = 'text'): string {
  const blocks: string[] = []
  doc.forEach((block) => {
    const text = blockPlainText(block, form)
    if (form === 'text' || text.trim() !== '') blocks.push(text)
  })
  return blocks.join(form === 'export' ? '\n\n' : '\n')
}

/** What the writer wrote in stored text, blocks one per line: the sprint counter reads this. */
export function storedPlainText(markdown: string | null | undefined): string {
  if (!markdown || !markdown.trim()) return ''
  return documentPlainText(storedToDocument(markdown), 'text')
}

/** Stored text laid out as plain text for a reader: text-file exports and share images. */
export function storedExportText(markdown: string | null | undefined): string {
  if (!markdown || !markdown.trim()) return ''
  return documentPlainText(storedToDocument(markdown), 'export')
}

/**
 * The stored form of plain text: every non-blank line becomes a paragraph exactly as if it had been typed, so
 * characters with a meaning in Markdown (* # _ [ > …) come back as the same text instead of formatting.
 */
export function plainToStored(text: string | null | undefined): string {
  const lines = (text ?? '')
    .replace(/\r\n?/g, '\n')
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '')
  if (lines.length === 0) return ''
  const doc = document.implementation.createHTMLDocument('')
  for (const line of lines) {
    const p = doc.createElement('p')
    p.textContent = line
    doc.body.appendChild(p)
  }
  return htmlToMarkdown(doc.body.innerHTML)
}
