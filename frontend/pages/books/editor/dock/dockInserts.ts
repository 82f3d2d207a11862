// What the editor does with the tool dock's two insert requests: plain text goes at the end of the chapter, a
// setting reference goes in at the cursor.
import { htmlToMarkdown } from '@/shared/editor/markdown'

/**
 * The stored form of plain text: every non-blank line becomes a paragraph, exactly as if it had been typed, so
 * characters with a meaning in Markdown (* # _ [ > …) come back as the same text instead of formatting.
 */
export function plainTextAsMarkdown(text: string): string {
  const lines = text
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

/** The part of the chapter session the text insert needs. */
export interface TextTarget {
  appendText(markdown: string): void
}

/**
 * The dock's insert-text request: the text goes at the end of the chapter after a blank line, as a change of
 * the chapter (counted, stashed, saved). Returns whether anything was added.
 */
export function insertDockText(target: TextTarget, text: string): boolean {
  const markdown = plainTextAsMarkdown(text ?? '')
  if (!markdown) return false
  target.appendText(markdown)
  return true
}

export interface DockReference {
  id: number
  type: string
  name: string
}

/** The part of the writing surface the reference insert needs. */
export interface ReferenceSurface {
  insertSettingReference(ref: { id: number; type: string; name: string; bookId?: number | null }): boolean
}

/**
 * The dock's insert-reference request: a reference to the setting at the cursor of the surface, stamped with the
 * book; the writer is told it went in. Returns whether it went in.
 */
export function insertDockReference(
  surface: ReferenceSurface | null | undefined,
  ref: DockReference,
  bookId: number | null,
  toast: { success(text: string): unknown },
): boolean {
  if (!surface || !ref?.name) return false
  const inserted = surface.insertSettingReference({ id: ref.id, type: ref.type, name: ref.name, bookId })
  if (inserted) toast.success(`已插入引用「${ref.name}」`)
  return inserted
}
