import { describe, expect, it } from 'vitest'
import { dispositionFileName } from './scripts'

describe('export file name', () => {
  it.each([
    [`attachment; filename="script"; filename*=UTF-8''%E9%9B%A8%E5%A4%9C.docx`, '雨夜.docx'],
    ['attachment; filename="第一集.md"', '第一集.md'],
    ['attachment; filename=plain.zip', 'plain.zip'],
    ['attachment; filename="a%20b.md"', 'a b.md'],
    ['attachment', null],
    [null, null],
  ])('%s gives %s', (header, name) => {
    expect(dispositionFileName(header)).toBe(name)
  })
})
