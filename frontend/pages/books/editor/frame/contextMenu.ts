// The text's own context menu: where it opens, which entries it shows for a selection, and what the clipboard
// entries do. No DOM here; the page hands in the clipboard and the surface operations.
import type { ShortcutLabels } from '@/shared/shortcuts'

export const MENU_WIDTH = 220
export const MENU_HEIGHT = 280
/** The share card is offered from this many selected characters on. */
export const SHARE_CARD_MIN = 100

export interface Size {
  width: number
  height: number
}

/** The menu's corner: the pointer, moved in so the menu stays inside the window. */
export function menuPosition(x: number, y: number, win: Size): { x: number; y: number } {
  return { x: Math.min(x, win.width - MENU_WIDTH), y: Math.min(y, win.height - MENU_HEIGHT) }
}

/** Characters as the writer counts them: by code point. */
export function charCount(text: string): number {
  return Array.from(text).length
}

export type MenuAction = 'copy' | 'cut' | 'paste' | 'quickNote' | 'note' | 'polish' | 'shareCard' | 'removeReference'

export type MenuEntry =
  | { kind: 'separator' }
  | { kind: 'item'; action: MenuAction; label: string; hint: string; disabled: boolean }

/**
 * The entries for a selection (already trimmed; empty when nothing is selected). Opened on a setting reference, the
 * menu also offers to remove it (the reference popover of a deleted setting points there).
 */
export function menuEntries(
  selection: string,
  polishRunning: boolean,
  keys: Pick<ShortcutLabels, 'copy' | 'cut' | 'paste'>,
  onReference = false,
): MenuEntry[] {
  const n = charCount(selection)
  const none = n === 0
  const count = none ? '' : `${n} 字`
  const entries: MenuEntry[] = [
    { kind: 'item', action: 'copy', label: '复制', hint: keys.copy, disabled: none },
    { kind: 'item', action: 'cut', label: '剪切', hint: keys.cut, disabled: none },
    { kind: 'item', action: 'paste', label: '粘贴', hint: keys.paste, disabled: false },
    { kind: 'separator' },
    { kind: 'item', action: 'quickNote', label: '加入闪念', hint: count, disabled: none },
    { kind: 'item', action: 'note', label: '加入笔记', hint: '即将上线', disabled: true },
    { kind: 'item', action: 'polish', label: 'AI 润色', hint: count, disabled: none || polishRunning },
  ]
  if (onReference) entries.push({ kind: 'item', action: 'removeReference', label: '移除引用', hint: '', disabled: false })
  if (n >= SHARE_CARD_MIN) {
    entries.push({ kind: 'separator' }, { kind: 'item', action: 'shareCard', label: '生成分享卡片', hint: count, disabled: false })
  }
  return entries
}

/** What the menu needs of the system clipboard; absent when the web view offers none. */
export interface ClipboardAccess {
  writeText(text: string): Promise<void>
  readText(): Promise<string>
}

export interface Warn {
  warning(text: string): unknown
}

/** "复制": a refused write is ignored (the writer can still press the copy keys). */
export async function copySelection(clipboard: ClipboardAccess | undefined, text: string): Promise<void> {
  if (!text) return
  try {
    await clipboard?.writeText(text)
  } catch {
    /* refused: nothing to undo */
  }
}

/**
 * "剪切": the text leaves the chapter only once it is on the clipboard; when the write is refused the text stays
 * where it was and the writer is told, as deleting it then would lose it.
 */
export async function cutSelection(
  clipboard: ClipboardAccess | undefined,
  text: string,
  remove: () => void,
  toast: Warn,
  cutKeys: string,
): Promise<boolean> {
  if (!text) return false
  try {
    if (!clipboard) throw new Error('no clipboard')
    await clipboard.writeText(text)
  } catch {
    toast.warning(`剪切失败：浏览器不允许写剪贴板，原文未动，请用 ${cutKeys} 剪切`)
    return false
  }
  remove()
  return true
}

/** "粘贴": the clipboard's text at the selection; a refused read points to the paste keys. */
export async function pasteClipboard(
  clipboard: ClipboardAccess | undefined,
  insert: (text: string) => void,
  toast: Warn,
  pasteKeys: string,
): Promise<void> {
  let text: string
  try {
    if (!clipboard) throw new Error('no clipboard')
    text = await clipboard.readText()
  } catch {
    toast.warning(`请用 ${pasteKeys} 粘贴（浏览器不允许 JS 读剪贴板）`)
    return
  }
  if (text) insert(text)
}

export interface QuickNoteDeps {
  createQuickNote(fields: { content: string; book_id: number | null; source: string }): Promise<unknown>
  toast: { success(text: string): unknown; error(text: string): unknown }
  errorText(err: unknown): string
}

/** "加入闪念": the selection as a quick note of the book (none for book 0). */
export async function addQuickNote(deps: QuickNoteDeps, text: string, bookId: number): Promise<boolean> {
  if (!text) return false
  try {
    await deps.createQuickNote({ content: text, book_id: bookId || null, source: 'editor_selection' })
    deps.toast.success(`已加入闪念（${charCount(text)} 字）`)
    return true
  } catch (err) {
    deps.toast.error(`加入闪念失败：${deps.errorText(err)}`)
    return false
  }
}
