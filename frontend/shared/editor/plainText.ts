// Plain-text insertion shared by the page operations: line feeds become paragraph breaks, nothing is read as markup.
import type { Editor } from '@tiptap/core'

export interface TextRange {
  from: number
  to: number
}

/**
 * Insert plain text at the selection (or over `range`). Each run of line feeds starts a new paragraph; a line feed
 * met in an empty paragraph adds nothing, so text streamed piece by piece never piles up empty lines.
 */
export function insertPlainText(editor: Editor, text: string, range?: TextRange): boolean {
  const lines = text.replace(/\r\n?/g, '\n').split('\n')
  let chain = editor.chain().focus()
  if (range) {
    const size = editor.state.doc.content.size
    const from = Math.max(0, Math.min(range.from, size))
    const to = Math.max(from, Math.min(range.to, size))
    if (from < to) chain = chain.deleteRange({ from, to })
    chain = chain.setTextSelection(from)
  }
  lines.forEach((line, i) => {
    if (i > 0) {
      chain = chain.command(({ tr, commands }) => {
        const $from = tr.selection.$from
        if ($from.parent.isTextblock && $from.parent.content.size === 0) return true
        return commands.splitBlock()
      })
    }
    if (line) chain = chain.insertContent({ type: 'text', text: line })
  })
  return chain.run()
}
