// Markdown reduced to plain text, for sharing and exporting a passage outside the writing surface.
import { storedExportText } from '@/shared/editor/storedText'

/**
 * The stored text as a reader sees it: read the way the writing surface reads it, so escaped characters stay the
 * characters the writer typed and setting references are their names; headings, emphasis, code marks, quote marks
 * and link targets go, bullets are drawn as "· ", list numbers and code blocks are left out. An absent text counts
 * as empty.
 */
export function stripMarkdown(text: string | null | undefined): string {
  return storedExportText(text)
}
