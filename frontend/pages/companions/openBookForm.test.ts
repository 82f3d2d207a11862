import { describe, expect, it } from 'vitest'
import {
  buildGenerateRequest,
  canAdvance,
  canGenerate,
  emptyOpenBookForm,
  filterByChannel,
  lensChip,
  lensVisible,
  parseFromBook,
  togglePick,
  type OpenBookForm,
} from './openBookForm'

const form = (patch: Partial<OpenBookForm> = {}): OpenBookForm => ({ ...emptyOpenBookForm(), ...patch })

describe('lens and channel', () => {
  it.each([
    [['male'], 1, true],
    [['male'], 2, false],
    [['male'], 3, true],
    [['female'], 1, false],
    [['female'], 2, true],
    [['both'], 2, true],
    [[], 1, true],
    [undefined, 2, true],
    [['male', 'female'], 2, true],
  ])('lens %j under channel %i shows: %s', (lens, channel, shown) => {
    expect(lensVisible(lens, channel)).toBe(shown)
  })

  it.each([
    [['female', 'male'], '女频'],
    [['male'], '男频'],
    [['both'], null],
    [[], null],
    [undefined, null],
  ])('chip of lens %j is %s', (lens, chip) => expect(lensChip(lens)).toBe(chip))

  it('hides a male-only recipe under 女频 and shows it again under 不限 without losing its choice', () => {
    const recipes = [{ id: 1, lens: ['male'] }, { id: 2, lens: ['both'] }]
    const f = form({ channel: 2, character_ids: [1] })
    expect(filterByChannel(recipes, f.channel).map((r) => r.id)).toEqual([2])
    f.channel = 3
    expect(filterByChannel(recipes, f.channel).map((r) => r.id)).toEqual([1, 2])
    expect(f.character_ids).toEqual([1])
  })
})

describe('wizard rules', () => {
  it('refuses a fourth pick and removes a chosen one', () => {
    expect(togglePick([1, 2, 3], 4)).toBeNull()
    expect(togglePick([1, 2, 3], 2)).toEqual([1, 3])
    expect(togglePick([], 'a')).toEqual(['a'])
  })

  it.each([
    ['step 1 with a mode', 1, form(), true],
    ['step 2 without a name', 2, form({ name: '   ' }), false],
    ['step 2 with a name', 2, form({ name: '长安' }), true],
  ])('next: %s', (_what, step, f, ok) => expect(canAdvance(step, f)).toBe(ok))

  it.each([
    ['character mode, type and archetype', form({ character_ids: [1], archetype_ids: [2] }), true],
    ['character mode, no archetype', form({ character_ids: [1] }), false],
    ['character mode, no type', form({ archetype_ids: [2] }), false],
    ['event mode, main line and archetype', form({ mode: 'event', main_line: ' 主线 ', archetype_ids: [2] }), true],
    ['event mode, blank main line', form({ mode: 'event', main_line: '  ', archetype_ids: [2] }), false],
    ['event mode ignores types', form({ mode: 'event', main_line: 'x', character_ids: [1] }), false],
  ])('generate: %s', (_what, f, ok) => expect(canGenerate(f)).toBe(ok))
})

describe('generate request', () => {
  it.each([
    ['12', 12],
    ['12a', undefined],
    ['', undefined],
    [' 12', undefined],
    [undefined, undefined],
    [['7'], 7],
  ])('from_book %j gives book %s', (value, id) => expect(parseFromBook(value)).toBe(id))

  it('sends character choices in character mode, without optional fields', () => {
    const f = form({ name: ' 长安春雨 ', character_ids: [1, 3], archetype_ids: [2], main_line: '不发送' })
    expect(buildGenerateRequest(f)).toEqual({
      archetype_ids: [2],
      character_ids: [1, 3],
      extra: { title_hint: '长安春雨', channel: 1, target_words: 0, mode: 'character' },
    })
  })

  it('sends an empty character list, the trimmed main line, the genre and the book in event mode', () => {
    const f = form({ mode: 'event', name: '案', channel: 2, genre: 'xuanyi', target_words: 300000, character_ids: [1], archetype_ids: [5], main_line: ' 一句话 ' })
    expect(buildGenerateRequest(f, 12)).toEqual({
      genre: 'xuanyi',
      main_line: '一句话',
      archetype_ids: [5],
      character_ids: [],
      book_id: 12,
      extra: { title_hint: '案', channel: 2, target_words: 300000, mode: 'event' },
    })
    expect(f.character_ids).toEqual([1])
  })
})
