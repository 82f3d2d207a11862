import { describe, expect, it } from 'vitest'
import { atTypedAtEnd, clockTime, relativeTime, toggleReference, withQuotePrefix, type ChosenReference } from './companionFormat'

describe('companion page rules', () => {
  it('prefixes the quote line', () => {
    expect(withQuotePrefix('帮我看看', [])).toBe('帮我看看')
    expect(
      withQuotePrefix('帮我看看', [
        { kind: 'chapter', id: 1, name: '第一章' },
        { kind: 'quick_note', id: 2, name: '灵感' },
        { kind: 'custom_notebook', id: 3, name: '本子' },
      ]),
    ).toBe('> 📎 引用：章节「第一章」、闪念「灵感」、资源「本子」\n\n帮我看看')
  })

  it.each([
    ['typed at the end', 'abc', 'abc@', 'abc'],
    ['typed into an empty input', '', '@', ''],
    ['typed in the middle', 'abc', 'a@bc', null],
    ['pasted with more text', 'abc', 'abc x@', null],
    ['deleted back to an @', 'abc@d', 'abc@', null],
  ])('"@" %s', (_name, previous, next, expected) => {
    expect(atTypedAtEnd(previous, next)).toBe(expected)
  })

  it('refuses a seventh reference and allows it again after a removal', () => {
    let list: ChosenReference[] = []
    for (let i = 1; i <= 6; i++) list = toggleReference(list, { kind: 'chapter', id: i, name: `${i}` }).list
    const seventh = { kind: 'book', id: 9, name: '书' }
    expect(toggleReference(list, seventh)).toEqual({ list, refused: true })
    list = toggleReference(list, { kind: 'chapter', id: 2, name: '2' }).list
    expect(list).toHaveLength(5)
    expect(toggleReference(list, seventh).list).toHaveLength(6)
  })

  it.each([
    [59, '刚刚'],
    [60, '1分钟前'],
    [3600, '1小时前'],
    [86400, '1天前'],
    [7 * 86400, null],
  ])('relative time %i s ago', (seconds, expected) => {
    const now = Date.parse('2026-03-20T12:00:00Z')
    const then = new Date(now - seconds * 1000)
    expect(relativeTime(then.toISOString(), now)).toBe(expected ?? `${then.getMonth() + 1}/${then.getDate()}`)
  })

  it('clock time has two digits each', () => {
    const d = new Date(2026, 0, 2, 7, 5)
    expect(clockTime(d.toISOString())).toBe('07:05')
  })
})
