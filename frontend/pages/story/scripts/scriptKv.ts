// Key/value objects of conditions and effects as the editor's rows, and the variable kind a key implies.
import type { KvObject, KvValue, VarKind } from '@/api/scripts'

export interface KvRow {
  key: string
  value: string
}

export const KV_KEY_SUGGESTIONS = ['flags.', 'affection.', 'stat.', 'item.', 'unlock.', 'day', 'money', 'route']

/** A typed value: "true"/"false" as booleans, an optional minus and digits as an integer, else the trimmed text. */
export function parseKvValue(raw: string): KvValue {
  const text = raw.trim()
  if (text === 'true') return true
  if (text === 'false') return false
  if (/^-?\d+$/.test(text)) {
    const n = Number(text)
    if (Number.isSafeInteger(n)) return n
  }
  return text
}

/**
 * A variable's value by key. Keys are the writer's data: "constructor" or "__proto__" name variables like any other,
 * so only the object's own entries count, never what every object inherits.
 */
export function ownValue<T>(obj: Record<string, T>, key: string): T | undefined {
  return Object.hasOwn(obj, key) ? obj[key] : undefined
}

/** Sets a variable by key as an own entry ("__proto__" included, which plain assignment would swallow). */
export function setOwn<T>(obj: Record<string, T>, key: string, value: T): void {
  // A plain assignment is what a reactive object notices (a defined property passes its proxy by); only
  // "__proto__" needs the definition.
  if (key === '__proto__') Object.defineProperty(obj, key, { value, writable: true, enumerable: true, configurable: true })
  else obj[key] = value
}

/** The object the rows spell, in order: blank keys skipped, keys trimmed, later rows win. */
export function rowsToObject(rows: KvRow[]): KvObject {
  const out: KvObject = {}
  for (const row of rows) {
    const key = row.key.trim()
    if (!key) continue
    setOwn(out, key, parseKvValue(row.value))
  }
  return out
}

export function objectToRows(obj: KvObject | undefined | null): KvRow[] {
  if (!obj || typeof obj !== 'object') return []
  return Object.entries(obj).map(([key, value]) => ({ key, value: String(value) }))
}

/** The kind a variable key's beginning gives: affection, stat, item, unlock, else flag. */
export function varKindOf(key: string): VarKind {
  const k = key.trim()
  for (const kind of ['affection', 'stat', 'item', 'unlock'] as const) if (k.startsWith(kind)) return kind
  return 'flag'
}
