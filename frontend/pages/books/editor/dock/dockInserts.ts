// What the editor does with the tool dock's two insert requests: plain text goes at the end of the chapter, a
// setting reference goes in at the cursor.
import { plainToStored } from '@/shared/editor/storedText'

/** The stored form of plain text: every non-blank line a paragraph, as if it had been typed. */
export const plainTextAsMarkdown = plainToStored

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
