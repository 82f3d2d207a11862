import { afterEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, ref } from 'vue'
import { settledRef } from './settled'

afterEach(() => vi.useRealTimers())

describe('settledRef', () => {
  it('starts with the source, follows a burst of changes once, and always ends on the latest value', async () => {
    vi.useFakeTimers()
    const scope = effectScope()
    const n = ref(1)
    const settled = scope.run(() => settledRef(() => n.value, 300))!
    expect(settled.value).toBe(1)
    for (let i = 2; i <= 5; i++) {
      n.value = i
      await nextTick()
    }
    expect(settled.value).toBe(1)
    vi.advanceTimersByTime(299)
    expect(settled.value).toBe(1)
    vi.advanceTimersByTime(1)
    expect(settled.value).toBe(5)
    n.value = 6
    await nextTick()
    vi.advanceTimersByTime(300)
    expect(settled.value).toBe(6)
    scope.stop()
  })

  it('stops following when its scope ends (no late update)', async () => {
    vi.useFakeTimers()
    const scope = effectScope()
    const n = ref(1)
    const settled = scope.run(() => settledRef(() => n.value, 300))!
    n.value = 2
    await nextTick()
    scope.stop()
    vi.advanceTimersByTime(1000)
    expect(settled.value).toBe(1)
  })
})
