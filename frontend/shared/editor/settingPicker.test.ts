import { describe, expect, it, vi } from 'vitest'
import { Editor } from '@tiptap/core'
import { findMentionMatch, PICKER_LIMIT, rankSettings, SettingsCache, type PickerSetting } from './settingPicker'
import { surfaceExtensions } from './extensions'

const s = (id: number, name: string, importance = 5, aliases: string[] = [], type = 'character'): PickerSetting => ({
  id,
  name,
  importance,
  aliases,
  type,
})

describe('rankSettings', () => {
  it('lists everything by importance, then name, for an empty query', () => {
    const list = [s(1, '阿甲', 3), s(2, '阿乙', 9), s(3, 'b', 5), s(4, 'a', 5)]
    expect(rankSettings(list, '').map((c) => c.setting.id)).toEqual([2, 4, 3, 1])
    expect(rankSettings(list, '   ').map((c) => c.setting.id)).toEqual([2, 4, 3, 1])
  })

  it('ranks prefix, then contains, then alias matches, ties in list order', () => {
    const list = [
      s(1, '大林', 9, ['小林子']),
      s(2, '林月'),
      s(3, '王五', 5, ['老林']),
      s(4, '林风'),
      s(5, '张三'),
      s(6, '无关', 5, ['Lin']),
    ]
    const ranked = rankSettings(list, '林')
    expect(ranked.map((c) => c.setting.id)).toEqual([2, 4, 1, 3])
    expect(ranked.map((c) => c.alias)).toEqual([undefined, undefined, undefined, '老林'])
  })

  it('matches without regard to letter case and trims the query', () => {
    const list = [s(1, 'Alice'), s(2, 'bob', 5, ['ALIas'])]
    expect(rankSettings(list, ' ALI ').map((c) => [c.setting.id, c.alias])).toEqual([
      [1, undefined],
      [2, 'ALIas'],
    ])
  })

  it('cuts a query result at 12', () => {
    const list = Array.from({ length: 20 }, (_, i) => s(i + 1, `角色${i}`))
    const ranked = rankSettings(list, '角色')
    expect(ranked).toHaveLength(PICKER_LIMIT)
    expect(ranked[0].setting.id).toBe(1)
  })
})

describe('SettingsCache', () => {
  it('reads a book at most once per 30 s and refills for another book or after expiry', async () => {
    let now = 1_000
    const load = vi.fn(async (book: number) => [s(book, `书${book}`)])
    const cache = new SettingsCache(load, () => now)
    await Promise.all([cache.settingsFor(3), cache.settingsFor(3)])
    now += 29_999
    expect((await cache.settingsFor(3))[0].name).toBe('书3')
    expect(load).toHaveBeenCalledTimes(1)
    await cache.settingsFor(4)
    expect(load).toHaveBeenLastCalledWith(4)
    now += 30_000
    await cache.settingsFor(4)
    expect(load).toHaveBeenCalledTimes(3)
  })

  it('gives nothing without a book', async () => {
    const load = vi.fn(async () => [s(1, 'x')])
    expect(await new SettingsCache(load).settingsFor(null)).toEqual([])
    expect(load).not.toHaveBeenCalled()
  })

  it('logs a failed read, gives no candidates and does not retry within 30 s', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    let now = 0
    const load = vi.fn(async () => {
      throw new Error('down')
    })
    const cache = new SettingsCache(load, () => now)
    expect(await cache.settingsFor(3)).toEqual([])
    now = 10_000
    expect(await cache.settingsFor(3)).toEqual([])
    expect(load).toHaveBeenCalledTimes(1)
    expect(error).toHaveBeenCalledWith('[MarkdownEditor] settings load failed', expect.any(Error))
  })
})

describe('findMentionMatch', () => {
  function stateAfter(text: string) {
    const editor = new Editor({ extensions: surfaceExtensions(), content: '' })
    editor.commands.insertContent(text)
    const state = editor.state
    editor.destroy()
    return state
  }

  it.each([
    ['right after any character', '他说@林', '林'],
    ['an empty query', '@', ''],
    ['the last "@" wins', 'a@b@陈', '陈'],
  ])('finds a query %s', (_name, text, query) => {
    const match = findMentionMatch(stateAfter(text))
    expect(match?.query).toBe(query)
    expect(match!.to - match!.from).toBe(query.length + 1)
  })

  it.each([
    ['no "@"', '他说'],
    ['a space in the query', '@林 月'],
  ])('finds none with %s', (_name, text) => {
    expect(findMentionMatch(stateAfter(text))).toBeNull()
  })
})
