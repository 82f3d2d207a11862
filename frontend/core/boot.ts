// Document start-up behaviours shared by every window's document.

/** Marks the root element on macOS so the layout can clear the window buttons drawn over the page. */
export function markPlatform(root: HTMLElement = document.documentElement, userAgent: string = navigator.userAgent): void {
  if (userAgent.includes('Macintosh')) root.classList.add('is-macos')
}

/** True when a context menu may open on this target: inside inputs, text areas and editable content. */
export function allowsContextMenu(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false
  return !!target.closest('input, textarea, [contenteditable="true"]')
}

/** Suppresses the browser's context menu everywhere else. Returns the remover. */
export function suppressContextMenu(doc: Document = document): () => void {
  const handler = (event: Event) => {
    if (!allowsContextMenu(event.target)) event.preventDefault()
  }
  doc.addEventListener('contextmenu', handler)
  return () => doc.removeEventListener('contextmenu', handler)
}
