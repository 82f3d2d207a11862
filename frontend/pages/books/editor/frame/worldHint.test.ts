import { describe, expect, it, vi } from 'vitest'
import { emptySettingCounts } from '@/api/worldbuilding'
import { evaluateHint, hintText, snoozeHint, snoozeKey } from './worldHint'

const NOW = 1_750_000_000_000

function memory(entries: Record<string, string> = {}) {
  const m = new Map(Object.entries(entries))
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), m }
}

const counts = (over: Partial<ReturnType<typeof emptySettingCounts>>) => ({ counts: { ...emptySettingCounts(), ...over } })

describe('world-building hint', () => {
  it.each([
    ['no settings', {}, { visible: true, total: 0 }],
    ['two settings of two types', { character: 1, place: 1 }, { visible: true, total: 2 }],
    ['three settings', { character: 2, item: 1 }, { visible: false, total: 3 }],
  ])('%s', async (_label, over, expected) => {
    expect(await evaluateHint({ listSettings: async () => counts(over), storage: memory(), now: () => NOW }, 5)).toEqual(expected)
  })

  it.each([
    [0, '这本书的zizu还没建档 — 人物、地点档案越全，AI 检文 / 续写越懂你的书'],
    [2, '这本书的zizu只有 2 条设定 — 人物、地点档案越全，AI 检文 / 续写越懂你的书'],
  ])('reads for %i settings', (total, text) => {
    expect(hintText(total)).toBe(text)
  })

  it('stays away while the snooze lies in the future, without asking the service', async () => {
    const listSettings = vi.fn(async () => counts({}))
    const storage = memory({ [snoozeKey(5)]: String(NOW + 1000) })
    expect(await evaluateHint({ listSettings, storage, now: () => NOW }, 5)).toEqual({ visible: false, total: 0 })
    expect(listSettings).not.toHaveBeenCalled()
    // Another book is not snoozed, and a past snooze no longer counts.
    expect((await evaluateHint({ listSettings, storage, now: () => NOW }, 6)).visible).toBe(true)
    expect((await evaluateHint({ listSettings, storage, now: () => NOW + 1001 }, 5)).visible).toBe(true)
  })

  it('snoozes for seven days under the book\'s key', async () => {
    const storage = memory()
    snoozeHint({ storage, now: () => NOW }, 5)
    expect(storage.m.get('durazove_nudge_snooze_5')).toBe(String(NOW + 7 * 86_400_000))
    const seen = (at: number) => evaluateHint({ listSettings: async () => counts({}), storage, now: () => at }, 5)
    expect((await seen(NOW + 7 * 86_400_000 - 1)).visible).toBe(false)
    expect((await seen(NOW + 7 * 86_400_000)).visible).toBe(true)
  })

  it('shows nothing when the service or the storage fails', async () => {
    const fail = async () => Promise.reject(new Error('500'))
    expect(await evaluateHint({ listSettings: fail, storage: memory(), now: () => NOW }, 5)).toEqual({ visible: false, total: 0 })
    const broken = { getItem: () => { throw new Error('denied') }, setItem: () => {} }
    expect((await evaluateHint({ listSettings: async () => counts({}), storage: broken, now: () => NOW }, 5)).visible).toBe(false)
    expect((await evaluateHint({ listSettings: async () => counts({}), storage: memory(), now: () => NOW }, 0)).visible).toBe(false)
  })
})
