import { describe, expect, it } from 'vitest'
import { safeFileName, shortPath } from './fileNames'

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
