// Small readings the script side panel needs: snapshot times and the variable an unregistered-variable issue names.

/**
 * A snapshot time ("YYYY-MM-DD HH:MM:SS", local) as "M/D HH:MM". Read by hand: `Date` would take the text as UTC
 * in some engines and shift it by the time zone. Text that is not such a time is shown as it came.
 */
export function snapshotTime(createdAt: string | undefined | null): string {
  const text = createdAt ?? ''
  const m = /^(\d{4})-(\d{1,2})-(\d{1,2})[ T](\d{1,2}):(\d{1,2})/.exec(text.trim())
  if (!m) return text
  const two = (v: string) => v.padStart(2, '0')
  return `${Number(m[2])}/${Number(m[3])} ${two(m[4])}:${two(m[5])}`
}

/** The variable named in an issue message: the text between 变量「 and 」; null when there is none. */
export function unregisteredVarName(message: string): string | null {
  const m = /变量「([^」]+)」/.exec(message)
  return m ? m[1].trim() || null : null
}
