import { describe, expect, it } from 'vitest'
import { dispositionFileName } from './scripts'

describe('Content-Disposition file name', () => {
  it.each([
    ["attachment; filename=\"script.zip\"; filename*=UTF-8''%E9%9B%A8%E5%A4%9C.zip", '雨夜.zip'],
    ["attachment; filename*=utf-8''a%20b.md", 'a b.md'],
    ["attachment; filename*=UTF-8'zh'%E5%89%A7%E6%9C%AC.docx", '剧本.docx'],
    ['attachment; filename="剧本.docx"', '剧本.docx'],
    ['attachment; filename=plain.md', 'plain.md'],
    ['attachment; filename="a%20b.md"', 'a b.md'],
    // Not decodable: the raw value.
    ["attachment; filename*=UTF-8''100%.md", '100%.md'],
    // Only the last path part, whichever separator.
    ["attachment; filename*=UTF-8''..%2F..%2Fetc%2Fpasswd", 'passwd'],
    ['attachment; filename="C:\\\\Users\\\\x\\\\a.zip"', 'a.zip'],
    ['attachment; filename=".."', null],
    ['attachment', null],
    [null, null],
  ])('%j gives %j', (header, name) => {
    expect(dispositionFileName(header)).toBe(name)
  })
})
