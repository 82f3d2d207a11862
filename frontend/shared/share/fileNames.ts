// File names suggested to the save dialog and saved paths as the toasts show them.

/** A title made a file name: slash, backslash, colon, asterisk, question mark, quotes, angle brackets and bar become "_". */
export function safeFileName(title: string): string {
  return title.replace(/[/\\:*?"<>|]/g, '_')
}

/** A saved path as the toast shows it: over 60 characters, "…" and the last 58. */
export function shortPath(path: string): string {
  const chars = Array.from(path)
  return chars.length > 60 ? '…' + chars.slice(-58).join('') : path
}
