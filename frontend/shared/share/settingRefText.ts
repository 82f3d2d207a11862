// Setting references in stored text, reduced to what the reader sees: the enclosed name, unescaped.

const REFERENCE = /<setting-ref\b[^>]*>([\s\S]*?)<\/setting-ref>/g

/** Undoes the escaping of the stored element (& " < >); "&amp;" last, so "&amp;lt;" stays "&lt;". */
function unescapeRef(value: string): string {
  return value.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&amp;/g, '&')
}

/**
 * The text with every `<setting-ref>` element replaced by its visible text. Exports and share images go through
 * this before the Markdown reduction, which knows nothing of the element and would leave its tags in the text.
 */
export function settingRefsToText(markdown: string | null | undefined): string {
  return (markdown ?? '').replace(REFERENCE, (_m, inner: string) => unescapeRef(inner))
}
