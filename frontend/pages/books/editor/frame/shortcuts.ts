// The editor page's window-wide keys as one table: which key does what in which state. The page applies the
// action and suppresses the key's default; a key with no action here is left alone.

export type FrameAction =
  | 'save'
  | 'toggleFocus'
  | 'expandDock'
  | 'openPopover'
  | 'closeContextMenu'
  | 'closePopover'
  | 'interruptContinuation'
  | 'exitMinimal'
  | 'acceptPreview'

/** The parts of a keyboard event the table reads. */
export interface FrameKey {
  key: string
  metaKey: boolean
  ctrlKey: boolean
  altKey: boolean
  shiftKey: boolean
  isComposing: boolean
  keyCode?: number
}

export interface FrameState {
  contextMenuOpen: boolean
  popoverVisible: boolean
  /** The inline popover shows a preview that can be accepted. */
  popoverPreview: boolean
  continuationRunning: boolean
  minimalMode: boolean
}

/** Enter and Escape typed to finish an input-method composition belong to the composition. */
function isImeKey(e: FrameKey): boolean {
  return e.isComposing || e.keyCode === 229
}

export function frameShortcut(e: FrameKey, s: FrameState): FrameAction | null {
  const mod = e.metaKey || e.ctrlKey
  if (mod && !e.altKey) {
    // The lower-case key only: Ctrl+Shift+S is left to whoever else wants it.
    if (e.key === 's') return 'save'
    if (e.key === '\\') return 'toggleFocus'
    if (e.key === '/') return 'expandDock'
    if (e.key === 'k' || e.key === 'K') return 'openPopover'
    return null
  }
  if (mod || e.altKey || isImeKey(e)) return null
  // The text surface marks every Escape as handled, so whether it was handled says nothing here; the inline
  // popover keeps its own Escape from reaching the window.
  if (e.key === 'Escape') {
    if (s.contextMenuOpen) return 'closeContextMenu'
    if (s.popoverVisible) return 'closePopover'
    if (s.continuationRunning) return 'interruptContinuation'
    if (s.minimalMode) return 'exitMinimal'
    return null
  }
  if (e.key === 'Enter' && !e.shiftKey && s.popoverVisible && s.popoverPreview) return 'acceptPreview'
  return null
}
