import { describe, expect, it } from 'vitest'
import { bookNameFromFile, buildImportPayload, formatFileSize } from './importFormat'

describe('import rules', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.00 MB'],
    [10 * 1048576 + 5243, '10.01 MB'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(formatFileSize(bytes)).toBe(text)
  })

  it.each([
    ['长安春雨.TXT', '长安春雨'],
    ['草稿.docx', '草稿'],
    ['notes.Md', 'notes'],
    ['旧稿.text', '旧稿'],
    ['封面.png', '封面.png'],
    ['一'.repeat(40) + '.txt', '一'.repeat(30)],
  ])('%s proposes %s', (file, name) => {
    expect(bookNameFromFile(file)).toBe(name)
  })

  it('drops an emptied volume, names blanks and omits an empty intro', () => {
    const payload = buildImportPayload({ name: ' 长安 ', intro: '  ', type: 1, category_id: null }, [
      { name: '第一卷', chapters: [] },
      { name: '', chapters: [{ name: ' ', content: '正文', words_count: 2 }] },
    ])
    expect(payload).toEqual({
      book: { name: '长安', type: 1, category_id: 0 },
      volumes: [{ name: '未命名卷', chapters: [{ name: '未命名章节', content: '正文' }] }],
    })
  })
})
