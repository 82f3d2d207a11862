// Link editing through the interface's own prompt.
import type { Editor } from '@tiptap/core'
import { promptDialog } from '@/shared/confirmDialog'

/** An address as it will be linked: "https://" is put in front of one without an http(s) scheme. */
export function normalizeLinkAddress(answer: string): string {
  const trimmed = answer.trim()
  return /^https?:\/\//i.test(trimmed) ? trimmed : `https://${trimmed}`
}

/**
 * "插入链接": ask for the address (pre-filled inside a link). Cancel does nothing, an empty answer removes the
 * link around the cursor, anything else links the whole link run around the cursor, or the selection.
 */
export async function editLinkWithPrompt(
  editor: Editor,
  ask: (message: string, value: string) => string | null | Promise<string | null> = (title, value) =>
    promptDialog({ title, value, placeholder: 'https://', positiveText: '确定' }),
): Promise<void> {
  const inLink = editor.isActive('link')
  const current = inLink ? String(editor.getAttributes('link').href ?? '') : ''
  const answer = await ask(inLink ? '编辑链接（清空可移除）' : '链接地址（http(s)://）', current)
  if (answer === null || editor.isDestroyed) return
  if (!answer.trim()) {
    if (inLink) editor.chain().focus().extendMarkRange('link').unsetLink().run()
    return
  }
  const href = normalizeLinkAddress(answer)
  if (inLink || !editor.state.selection.empty) {
    editor.chain().focus().extendMarkRange('link').setLink({ href }).run()
  } else {
    // Nothing selected: the address itself becomes the linked text.
    editor
      .chain()
      .focus()
      .insertContent([{ type: 'text', text: href, marks: [{ type: 'link', attrs: { href } }] }])
      .run()
  }
}
