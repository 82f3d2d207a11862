import { describe, expect, it } from 'vitest'
import { safeFileName, shortPath } from './fileNames'
import { settingRefsToText } from './settingRefText'
import { stripMarkdown } from './stripMarkdown'

describe('file names', () => {
  it.each([
    ['a colon and a slash', '第一章：雨夜/上', '第一章：雨夜_上'],
    ['an ASCII colon and a slash', 'Ch1: a/b', 'Ch1_ a_b'],
    ['every reserved character', 'a/b\\c:d*e?f"g<h>i|j', 'a_b_c_d_e_f_g_h_i_j'],
    ['nothing to replace', '雨夜', '雨夜'],
  ])('%s', (_label, title, expected) => {
    expect(safeFileName(title)).toBe(expected)
  })

  it.each([
    ['60 characters stay whole', 'a'.repeat(60), 'a'.repeat(60)],
    ['61 characters become "…" and the last 58', 'x' + 'b'.repeat(2) + 'c'.repeat(58), '…' + 'c'.repeat(58)],
    ['counted by code point', '/home/' + '章'.repeat(54), '/home/' + '章'.repeat(54)],
  ])('path: %s', (_label, path, expected) => {
    expect(shortPath(path)).toBe(expected)
  })
})

describe('setting references as text', () => {
  it.each([
    ['a reference becomes its name', '<setting-ref data-id="12" data-type="character" data-name="林晚" data-book-id="3">林晚</setting-ref>推门。', '林晚推门。'],
    ['escaped characters come back', '<setting-ref data-id="1" data-type="item" data-name="&quot;剑&quot;">&lt;&quot;剑&quot;&gt; &amp; 鞘</setting-ref>', '<"剑"> & 鞘'],
    ['an escaped ampersand is unescaped once', '<setting-ref data-id="1">&amp;lt;</setting-ref>', '&lt;'],
    ['two references on a line', '<setting-ref data-id="1">甲</setting-ref>和<setting-ref data-id="2">乙</setting-ref>', '甲和乙'],
    ['an absent text', undefined, ''],
  ])('%s', (_label, input, expected) => {
    expect(settingRefsToText(input)).toBe(expected)
  })

  it('is applied before the Markdown reduction, which would otherwise keep the tags', () => {
    const stored = '# 第一章\n\n**<setting-ref data-id="12" data-type="character" data-name="林晚">林晚</setting-ref>**推开门。'
    expect(stripMarkdown(settingRefsToText(stored))).toBe('第一章\n\n林晚推开门。')
    expect(stripMarkdown(stored)).toContain('<setting-ref')
  })
})
