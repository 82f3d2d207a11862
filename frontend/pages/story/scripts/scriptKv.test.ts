import { describe, expect, it } from 'vitest'
import { objectToRows, parseKvValue, rowsToObject, varKindOf } from './scriptKv'

describe('key/value values', () => {
  it.each([
    ['-3', -3],
    ['+3', '+3'],
    [' 12 ', 12],
    ['true', true],
    ['false', false],
    ['TRUE', 'TRUE'],
    ['>=2', '>=2'],
    ['1.5', '1.5'],
    ['  林夏 ', '林夏'],
    ['', ''],
    ['99999999999999999999', '99999999999999999999'],
  ])('%j reads as %j', (raw, value) => {
    expect(parseKvValue(raw)).toBe(value)
  })

  it('skips blank keys, trims keys and lets a later row win', () => {
    expect(
      rowsToObject([
        { key: ' affection.lin ', value: '1' },
        { key: '  ', value: 'x' },
        { key: 'flags.met', value: 'true' },
        { key: 'affection.lin', value: '>=2' },
      ]),
    ).toEqual({ 'affection.lin': '>=2', 'flags.met': true })
    expect(objectToRows({ day: 3, ok: false })).toEqual([
      { key: 'day', value: '3' },
      { key: 'ok', value: 'false' },
    ])
  })

  it('keeps rows named like inherited members as entries of their own', () => {
    const obj = rowsToObject([
      { key: '__proto__', value: '1' },
      { key: 'constructor', value: 'true' },
    ])
    expect(Object.keys(obj)).toEqual(['__proto__', 'constructor'])
    expect(JSON.stringify(obj)).toBe('{"__proto__":1,"constructor":true}')
    expect(objectToRows(obj).map((r) => r.key)).toEqual(['__proto__', 'constructor'])
  })
})

describe('variable kind', () => {
  it.each([
    ['affection.lin', 'affection'],
    ['stat.hp', 'stat'],
    ['items.key', 'item'],
    [' unlock.end', 'unlock'],
    ['npc.mood', 'flag'],
    ['flags.met', 'flag'],
  ])('%s is %s', (key, kind) => {
    expect(varKindOf(key)).toBe(kind)
  })
})
