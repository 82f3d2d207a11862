// Keeps the Markdown and the character count of a document up to date without redoing the whole document on every
// keystroke. Document nodes are immutable and an edit keeps the untouched top-level blocks as the same objects, so
// each block's Markdown and count summary are cached by node identity and only new blocks are converted.
import { DOMSerializer, type Node as PMNode, type Schema } from '@tiptap/pm/model'
import { combineCounts, summarizeCount, type CountSummary } from '@/shared/textCount'
import { blockElementToMarkdown } from './markdown'

interface BlockEntry {
  markdown: string
  count: CountSummary
}

export class MarkdownTracker {
  private readonly serializer: DOMSerializer
  private readonly cache = new WeakMap<PMNode, BlockEntry>()
  private entries: BlockEntry[] = []
  private doc: PMNode | null = null
  private text = ''
  private chars = 0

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
    return { markdown, count: summarizeCount(markdown) }
  }
}
