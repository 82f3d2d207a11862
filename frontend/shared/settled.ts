// A value that follows a fast-changing source a moment later: for figures shown beside the text (counts, timers)
// that would otherwise re-render their panel on every keystroke of a long chapter.
import { onScopeDispose, shallowRef, watch, type ShallowRef } from 'vue'

/**
 * A copy of `source()` that is brought up to date at most once every `ms` milliseconds after a change; the latest
 * value always arrives. Stops with the component (or effect scope) that created it.
 */
export function settledRef<T>(source: () => T, ms: number): Readonly<ShallowRef<T>> {
  const out = shallowRef(source())
  let timer: ReturnType<typeof setTimeout> | null = null
  const stop = watch(source, () => {
    if (timer !== null) return
    timer = setTimeout(() => {
      timer = null
      out.value = source()
    }, ms)
  })
  onScopeDispose(() => {
    stop()
    if (timer !== null) clearTimeout(timer)
  })
  return out
}
