import { afterEach, describe, expect, it, vi } from 'vitest'
import { createDebouncedSearch, headChars, timeLabel } from './chat'

afterEach(() => vi.useRealTimers())

describe('debounced people search', () => {
  function harness(answer: (q: string) => Promise<string[]>) {
    const asked: string[] = []
    const applied: [string[], string][] = []
    const s = createDebouncedSearch(
      (q) => {
        asked.push(q)
        return answer(q)
      },
      (items, q) => applied.push([items, q]),
    )
    return { s, asked, applied }
  }

  it('"ab" then "abc" within 220 ms sends one search, for "abc"', async () => {
    vi.useFakeTimers()
    const { s, asked, applied } = harness(async (q) => [`${q}!`])
    s.input('ab')
    await vi.advanceTimersByTimeAsync(150)
    s.input(' abc ')
    await vi.advanceTimersByTimeAsync(219)
    expect(asked).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(asked).toEqual(['abc'])
    expect(applied).toEqual([[['abc!'], 'abc']])
  })

  it('clears at once without a request for blank text, and a late answer for old text is dropped', async () => {
    vi.useFakeTimers()
    let release: (v: string[]) => void = () => {}
    const { s, asked, applied } = harness((q) => (q === 'slow' ? new Promise((r) => (release = r)) : Promise.resolve([q])))
    s.input('slow')
    await vi.advanceTimersByTimeAsync(220)
    s.input('fast')
    await vi.advanceTimersByTimeAsync(220)
    release(['stale'])
    await vi.advanceTimersByTimeAsync(0)
    expect(applied).toEqual([[['fast'], 'fast']])
    s.input('   ')
    expect(applied.at(-1)).toEqual([[], ''])
    await vi.advanceTimersByTimeAsync(500)
    expect(asked).toEqual(['slow', 'fast'])
  })

  it('a failed search gives no results', async () => {
    vi.useFakeTimers()
    const { s, applied } = harness(() => Promise.reject(new Error('down')))
    s.input('x')
    await vi.advanceTimersByTimeAsync(220)
    expect(applied).toEqual([[[], 'x']])
  })
})

describe('chat text helpers', () => {
  it('cuts previews by characters, not UTF-16 units', () => {
    expect(headChars('😀'.repeat(61))).toBe('😀'.repeat(60))
  })

  it('labels times: empty, HH:MM today, the date otherwise', () => {
    const now = new Date(2026, 4, 3, 18, 0)
    expect(timeLabel(undefined, now)).toBe('')
    expect(timeLabel('not a date', now)).toBe('')
    expect(timeLabel(new Date(2026, 4, 3, 9, 5).toISOString(), now)).toBe('09:05')
    expect(timeLabel(new Date(2026, 4, 2, 9, 5).toISOString(), now)).toBe('2026年5月2日')
  })
})
