// View options of the writing surface, shared by every surface of the document and remembered on this machine.
// They change how the text is shown, never the stored text.
import { ref, watch } from 'vue'

export const FIRST_LINE_INDENT_KEY = 'inkden_editor_first_line_indent'

function storedIndent(): boolean {
  try {
    return localStorage.getItem(FIRST_LINE_INDENT_KEY) !== '0'
  } catch {
    return true
  }
}

/** Paragraphs shown with a two-character first-line indent, as Chinese prose is printed. On by default. */
export const firstLineIndent = ref(storedIndent())

watch(firstLineIndent, (on) => {
  try {
    localStorage.setItem(FIRST_LINE_INDENT_KEY, on ? '1' : '0')
  } catch {
    /* not remembered; the surface still switches */
  }
})

