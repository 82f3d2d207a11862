// Keyboard shortcut labels for hints and tooltips, in the platform's own notation.

export interface ShortcutLabels {
  mod: string
  shift: string
  alt: string
  enter: string
  save: string
  bold: string
  italic: string
  undo: string
  redo: string
  cut: string
  copy: string
  paste: string
  link: string
  slash: string
  backslash: string
  send: string
  sendLong: string
}

export function isMacPlatform(platform: string): boolean {
  return platform.toLowerCase().includes('mac')
}

/** Builds the labels for a platform name (such as "MacIntel" or "Linux x86_64"). */
export function shortcutLabels(platform: string): ShortcutLabels {
  const mac = isMacPlatform(platform)
  const mod = mac ? '⌘' : 'Ctrl'
  const shift = mac ? '⇧' : 'Shift'
  const alt = mac ? '⌥' : 'Alt'
  const enter = mac ? '↵' : 'Enter'
  const k = (key: string) => `${mod} + ${key}`
  return {
    mod,
    shift,
    alt,
    enter,
    save: k('S'),
    bold: k('B'),
    italic: k('I'),
    undo: k('Z'),
    redo: `${mod} + ${shift} + Z`,
    cut: k('X'),
    copy: k('C'),
    paste: k('V'),
    link: k('K'),
    slash: k('/'),
    backslash: k('\\'),
    send: `${mod} + ${enter}`,
    sendLong: `${mod} + ${enter} 发送`,
  }
}

function currentPlatform(): string {
  if (typeof navigator === 'undefined') return ''
  const uaData = (navigator as Navigator & { userAgentData?: { platform?: string } }).userAgentData
  return uaData?.platform || navigator.platform || ''
}

/** Labels for the platform this document runs on. */
export const SHORTCUTS: ShortcutLabels = shortcutLabels(currentPlatform())
