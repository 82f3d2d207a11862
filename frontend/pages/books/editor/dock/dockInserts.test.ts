import { describe, expect, it, vi } from 'vitest'
import { storedPlainText as markdownPlainText } from '@/shared/editor/storedText'
import { insertDockReference, insertDockText, plainTextAsMarkdown } from './dockInserts'

describe('plainTextAsMarkdown', () => {
  it.each([
    ['plain words', '林远走进雨里。', '林远走进雨里。'],
    ['emphasis marks', '*不是强调*', '\\*不是强调\\*'],
    ['a heading mark', '# 不是标题', '\\# 不是标题'],
    ['a quote mark', '> 不是引用', '\\> 不是引用'],
    ['a list mark', '- 不是列表', '\\- 不是列表'],
    ['an html tag', '<b>粗</b>', '\\<b>粗\\</b>'],
    ['lines become paragraphs', '第一行\n第二行\r\n\n\n第三行', '第一行\n\n第二行\n\n第三行'],
    ['blank text', '  \n \n', ''],
  ])('%s', (_label, text, markdown) => {
    expect(plainTextAsMarkdown(text)).toBe(markdown)
  })

  it.each(['*星号*', '# 井号', '[链接](x)', '1. 数字', '<setting-ref data-id="1">假引用</setting-ref>', 'a_b_c'])(
    '%s reads back as the same text',
    (text) => {
      expect(markdownPlainText(plainTextAsMarkdown(text))).toBe(text)
    },
  )
})

describe('insertDockText', () => {
  it('appends the stored form of the text', () => {
    const target = { appendText: vi.fn() }
    expect(insertDockText(target, '**闪念**\n第二行')).toBe(true)
    expect(target.appendText).toHaveBeenCalledWith('\\*\\*闪念\\*\\*\n\n第二行')
  })
  it('adds nothing for blank text', () => {
    const target = { appendText: vi.fn() }
    expect(insertDockText(target, '   ')).toBe(false)
    expect(target.appendText).not.toHaveBeenCalled()
  })
})

describe('insertDockReference', () => {
  const ref = { id: 7, type: 'character', name: '林远' }

  it('inserts at the cursor with the book and says so', () => {
    const surface = { insertSettingReference: vi.fn(() => true) }
    const toast = { success: vi.fn() }
    expect(insertDockReference(surface, ref, 3, toast)).toBe(true)
    expect(surface.insertSettingReference).toHaveBeenCalledWith({ id: 7, type: 'character', name: '林远', bookId: 3 })
    expect(toast.success).toHaveBeenCalledWith('已插入引用「林远」')
  })
  it.each([
    ['the surface refuses', { insertSettingReference: () => false }],
    ['there is no surface', null],
  ])('says nothing when %s', (_label, surface) => {
    const toast = { success: vi.fn() }
    expect(insertDockReference(surface, ref, 3, toast)).toBe(false)
    expect(toast.success).not.toHaveBeenCalled()
  })
})
