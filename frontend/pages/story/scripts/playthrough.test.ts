import { describe, expect, it } from 'vitest'
import type { Beat, KvValue, Scene } from '@/api/scripts'
import {
  FAST_FORWARD_CAP,
  applyEffects,
  choose,
  evaluateCondition,
  fastForward,
  hasNextScene,
  nextScene,
  replay,
  sceneHeading,
  startPlaythrough,
  step,
} from './playthrough'

describe('conditions', () => {
  it.each<[string, Record<string, KvValue>, Record<string, KvValue>, boolean, string]>([
    ['empty passes', {}, {}, true, ''],
    ['>= on an unset variable', { 'affection.lin': '>=2' }, {}, false, 'affection.lin>=2'],
    ['>= met', { 'affection.lin': '>=2' }, { 'affection.lin': 2 }, true, 'affection.lin>=2'],
    ['blanks after the operator', { a: '>  1.5' }, { a: 2 }, true, 'a>  1.5'],
    ['< with a minus', { a: '<-1' }, { a: -2 }, true, 'a<-1'],
    ['<= on text reads it as 0', { a: '<=0' }, { a: '林夏' }, true, 'a<=0'],
    ['!= number', { a: '!=3' }, { a: 3 }, false, 'a!=3'],
    ['true on an unset variable', { 'flags.met': true }, {}, false, 'flags.met=true'],
    ['true met', { 'flags.met': 'true' }, { 'flags.met': true }, true, 'flags.met=true'],
    ['false on an unset variable', { 'flags.met': false }, {}, true, 'flags.met=false'],
    ['text equal', { who: '林夏' }, { who: '林夏' }, true, 'who=林夏'],
    ['numbers equal as numbers', { day: '2.0' }, { day: 2 }, true, 'day=2.0'],
    ['a number against unset is 0', { day: 0 }, {}, true, 'day=0'],
    ['text differs', { who: '林夏' }, { who: '周野' }, false, 'who=林夏'],
    ['not a comparison: ">=x" compared as text', { a: '>=x' }, { a: 5 }, false, 'a>=x'],
    [
      'every entry must hold, joined by " & "',
      { 'affection.lin': '>=1', 'flags.met': true },
      { 'affection.lin': 1 },
      false,
      'affection.lin>=1 & flags.met=true',
    ],
  ])('%s', (_name, condition, vars, pass, text) => {
    expect(evaluateCondition(condition, vars)).toEqual({ pass, text })
  })
})

describe('effects', () => {
  it.each<[string, Record<string, KvValue>, Record<string, KvValue>, Record<string, KvValue>, string]>([
    ['+1 on an unset variable', { 'affection.lin': '+1' }, {}, { 'affection.lin': 1 }, 'affection.lin+1 → 1'],
    ['+1 on text treats it as 0', { a: '+1' }, { a: '林夏' }, { a: 1 }, 'a+1 → 1'],
    ['-2.5 on a number', { a: '-2.5' }, { a: 3 }, { a: 0.5 }, 'a-2.5 → 0.5'],
    ['true sets a boolean', { 'flags.met': true }, {}, { 'flags.met': true }, 'flags.met=true'],
    ['"false" sets a boolean', { f: 'false' }, { f: true }, { f: false }, 'f=false'],
    ['a bare number sets it', { day: 3 }, { day: 9 }, { day: 3 }, 'day=3'],
    ['text sets text', { who: '林夏' }, {}, { who: '林夏' }, 'who=林夏'],
    ['empty sets empty text', { who: '' }, { who: 'x' }, { who: '' }, 'who='],
    ['parts joined by "，"', { a: '+1', b: 'true' }, {}, { a: 1, b: true }, 'a+1 → 1，b=true'],
  ])('%s', (_name, effects, vars, after, summary) => {
    expect(applyEffects(effects, vars)).toBe(summary)
    expect(vars).toEqual(after)
  })
})

describe('keys are data, whatever their name', () => {
  // Names every object inherits, and the one plain assignment swallows.
  const KEYS = ['constructor', 'toString', 'valueOf', 'hasOwnProperty', '__proto__']
  it.each(KEYS)('%s: unset reads as unset, "+n" counts from 0, "=true" sets and compares', (key) => {
    const vars: Record<string, KvValue> = {}
    // As the service sends them: parsed JSON, where "__proto__" is an own key.
    const cond = (value: KvValue) => JSON.parse(`{${JSON.stringify(key)}:${JSON.stringify(value)}}`)
    expect(evaluateCondition(cond('true'), vars).pass).toBe(false)
    expect(evaluateCondition(cond('>=1'), vars).pass).toBe(false)
    expect(applyEffects(cond('+2'), vars)).toBe(`${key}+2 → 2`)
    expect(Object.hasOwn(vars, key) && vars[key]).toBe(2)
    expect(evaluateCondition(cond('>=2'), vars).pass).toBe(true)
    expect(applyEffects(cond('true'), vars)).toBe(`${key}=true`)
    expect(evaluateCondition(cond('true'), vars).pass).toBe(true)
    expect(Object.getPrototypeOf(vars)).toBe(Object.prototype)
  })
})

let nextId = 1
const beat = (fields: Partial<Beat> & Pick<Beat, 'beat_type'>): Beat => ({ id: nextId++, text: '', payload: {}, ...fields })
const script = (...scenes: Scene[]) => ({ acts: [{ id: 1, scenes }] })

describe('stepping', () => {
  it('reads a scene heading with location, time slot and mood', () => {
    expect(sceneHeading({ id: 1, title: '雨夜', location: '便利店', time_slot: 'night', mood: '潮湿' })).toEqual({
      kind: 'heading',
      title: '雨夜',
      meta: '便利店 · 夜 · 潮湿',
    })
    expect(sceneHeading({ id: 1, title: 'x', time_slot: 'dawn' }).meta).toBe('dawn')
    expect(sceneHeading({ id: 1, title: 'x', time_slot: '' }).meta).toBe('')
  })

  it('needs one step per note plus one to end a scene of notes, showing only heading and end', () => {
    const state = startPlaythrough(
      script({ id: 7, title: '备忘', beats: [beat({ beat_type: 'note' }), beat({ beat_type: 'note' })] }),
    )
    step(state)
    step(state)
    expect(state.ended).toBe(false)
    step(state)
    expect(state.ended).toBe(true)
    expect(state.transcript).toEqual([
      { kind: 'heading', title: '备忘', meta: '' },
      { kind: 'end', text: '— 本场结束 —' },
    ])
    step(state)
    expect(state.transcript).toHaveLength(2)
  })

  it('adds narration, lines (speaker else "?") and markers, follows next, and ends on "end"', () => {
    const a = beat({ beat_type: 'narration', text: '雨' })
    const c = beat({ beat_type: 'line', speaker_name: '', text: '谁？' })
    const m = beat({ beat_type: 'marker', text: '伞', payload: { kind: '伏笔', next: 'end' } })
    const mm = beat({ beat_type: 'marker', text: '灯', payload: {} })
    a.payload = { next: c.id as number, effects: { 'flags.x': true } }
    const skipped = beat({ beat_type: 'narration', text: '跳过' })
    const state = startPlaythrough(script({ id: 1, title: 's', beats: [a, skipped, c, mm, m] }))
    expect(fastForward(state)).toBe(4)
    expect(state.transcript.slice(1)).toEqual([
      { kind: 'narration', text: '雨' },
      { kind: 'line', speaker: '?', text: '谁？' },
      { kind: 'marker', text: '◈ 标记：灯' },
      { kind: 'marker', text: '◈ 伏笔：伞' },
      { kind: 'end', text: '— 本场结束 —' },
    ])
    // Node-level effects are not applied.
    expect(state.vars).toEqual({})
  })

  it('ends the scene when next names a beat of another scene', () => {
    const state = startPlaythrough(
      script({ id: 1, title: 's', beats: [beat({ beat_type: 'narration', text: 'x', payload: { next: 99999 } })] }),
    )
    step(state)
    expect(state.ended).toBe(true)
  })

  it('stops fast-forward on a loop after the cap', () => {
    const a = beat({ beat_type: 'narration', text: 'a' })
    const b = beat({ beat_type: 'narration', text: 'b', payload: { next: a.id as number } })
    a.payload = { next: b.id as number }
    const state = startPlaythrough(script({ id: 1, title: 's', beats: [a, b] }))
    expect(fastForward(state)).toBe(FAST_FORWARD_CAP)
    expect(state.transcript).toHaveLength(1 + FAST_FORWARD_CAP)
    expect(state.ended).toBe(false)
  })
})

describe('choosing', () => {
  function gatedScene() {
    const ask = beat({ beat_type: 'choice', text: '' })
    const after = beat({ beat_type: 'line', speaker_name: '林夏', text: '谢谢' })
    ask.payload = {
      options: [
        { text: '递伞', next: ask.id as number, effects: { 'affection.lin': '+1' } },
        { text: '一起走', next: after.id as number, if: { 'affection.lin': '>=2' } },
        { text: '离开', next: 'end' },
        { text: '去别处', next: 99999 },
      ],
    }
    return { id: 3, title: '门口', beats: [ask, after] }
  }

  it('passes a gated option only after two options that each add 1', () => {
    const state = startPlaythrough(script(gatedScene()))
    step(state)
    expect(state.pending).toEqual({
      prompt: '（选择）',
      options: [
        { text: '递伞', pass: true, condition: '' },
        { text: '一起走', pass: false, condition: 'affection.lin>=2' },
        { text: '离开', pass: true, condition: '' },
        { text: '去别处', pass: true, condition: '' },
      ],
    })
    choose(state, 1)
    expect(state.pending).not.toBeNull()
    choose(state, 0)
    expect(state.transcript.at(-1)).toEqual({ kind: 'picked', text: '▸ 选择了「递伞」', summary: 'affection.lin+1 → 1' })
    step(state)
    choose(state, 0)
    step(state)
    expect(state.pending?.options[1].pass).toBe(true)
    choose(state, 1)
    expect(state.transcript.at(-1)).toEqual({ kind: 'picked', text: '▸ 选择了「一起走」', summary: '' })
    step(state)
    expect(state.transcript.at(-1)).toEqual({ kind: 'line', speaker: '林夏', text: '谢谢' })
    expect(state.vars).toEqual({ 'affection.lin': 2 })
  })

  it.each([
    ['"end"', 2],
    ['a beat of another scene', 3],
  ])('an option to %s ends the scene', (_name, index) => {
    const state = startPlaythrough(script(gatedScene()))
    step(state)
    choose(state, index)
    expect(state.ended).toBe(true)
    expect(state.pending).toBeNull()
    expect(state.transcript.at(-1)).toEqual({ kind: 'end', text: '— 本场结束 —' })
  })

  it('does nothing when stepping while a choice is pending', () => {
    const state = startPlaythrough(script(gatedScene()))
    step(state)
    const before = state.transcript.length
    step(state)
    expect(fastForward(state)).toBe(0)
    expect(state.transcript).toHaveLength(before)
  })
})

describe('scenes', () => {
  it('starts at the given scene, carries variables to the next scene and clears them on replay', () => {
    const first = {
      id: 10,
      title: '一',
      beats: [
        beat({
          beat_type: 'choice',
          text: '选',
          payload: { options: [{ text: '好', next: 'end', effects: { 'flags.ok': true } }] },
        }),
      ],
    }
    const second = { id: 20, title: '二', location: '街', beats: [] }
    expect(startPlaythrough(script(first, second), 20).sceneIndex).toBe(1)
    expect(startPlaythrough(script(first, second), 404).sceneIndex).toBe(0)

    const state = startPlaythrough(script(first, second), 10)
    expect(hasNextScene(state)).toBe(false)
    step(state)
    choose(state, 0)
    expect(hasNextScene(state)).toBe(true)
    nextScene(state)
    expect(state).toMatchObject({ sceneIndex: 1, position: 0, ended: false, pending: null, vars: { 'flags.ok': true } })
    expect(state.transcript.at(-1)).toEqual({ kind: 'heading', title: '二', meta: '街' })
    step(state)
    expect(hasNextScene(state)).toBe(false)

    replay(state)
    expect(state).toMatchObject({ sceneIndex: 1, position: 0, ended: false, pending: null, vars: {} })
    expect(state.transcript).toEqual([{ kind: 'heading', title: '二', meta: '街' }])
  })

  it('plays nothing for a script without scenes', () => {
    const state = startPlaythrough({ acts: [] })
    step(state)
    expect(fastForward(state)).toBe(0)
    expect(state.transcript).toEqual([])
  })
})
