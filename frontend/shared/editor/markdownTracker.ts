// Keeps the Markdown and the character count of a document up to date without redoing the whole document on every
// keystroke. Document nodes are immutable and an edit keeps the untouched top-level blocks as the same objects, so
// each block's Markdown, count summary and visible text are cached by node identity and only new blocks are
// converted.
import { DOMSerializer, type Node as PMNode, type Schema } from '@tiptap/pm/model'
import { combineCounts, summarizeCount, type CountSummary } from '@/shared/textCount'
import { blockElementToMarkdown } from './markdown'
import { blockPlainText } from './storedText'

interface BlockEntry {
  markdown: string
  count: CountSummary
  /** The block's visible text: reference text in, image addresses and markup out. */
  plain: string
}

export class MarkdownTracker {
  private readonly serializer: DOMSerializer
  private readonly cache = new WeakMap<PMNode, BlockEntry>()
  private entries: BlockEntry[] = []
  private doc: PMNode | null = null
  private text = ''
  private chars = 0
  private plain: string | null = ''

  constructor(
    schema: Schema,
    private readonly dom: Document = document,
  ) {
    this.serializer = DOMSerializer.fromSchema(schema)
  }

  /** Markdown of the last document given to update(). */
  get markdown(): string {
    return this.text
  }

  /** Character count of that Markdown. */
  get count(): number {
    return this.chars
  }

  /** Visible text of that document, blocks separated by a line feed (joined on first use after a change). */
  get plainText(): string {
    if (this.plain === null) this.plain = this.entries.map((e) => e.plain).join('\n')
    return this.plain
  }

  /** Bring the Markdown and the count up to date with a document; true when the Markdown changed. */
  update(doc: PMNode): boolean {
    if (doc === this.doc) return false
    this.doc = doc
    const previous = this.entries
    const next: BlockEntry[] = new Array(doc.childCount)
    let same = previous.length === doc.childCount
    for (let i = 0; i < doc.childCount; i++) {
      const child = doc.child(i)
      let entry = this.cache.get(child)
      if (!entry) {
        entry = this.convert(child)
        this.cache.set(child, entry)
      }
      if (same && previous[i].markdown !== entry.markdown) same = false
      next[i] = entry
    }
    this.entries = next
    this.plain = null
    if (same) return false
    let markdown = ''
    for (const e of next) {
      if (!e.markdown) continue
      markdown = markdown ? markdown + '\n\n' + e.markdown : e.markdown
    }
    this.chars = combineCounts(next.map((e) => e.count))
    if (markdown === this.text) return false
    this.text = markdown
    return true
  }

  private convert(block: PMNode): BlockEntry {
    const box = this.dom.createElement('div')
    box.appendChild(this.serializer.serializeNode(block, { document: this.dom }))
    const markdown = blockElementToMarkdown(box)
    const plain = blockPlainText(block, 'text')
    return { markdown, count: summarizeCount(markdown), plain }
  }
}
