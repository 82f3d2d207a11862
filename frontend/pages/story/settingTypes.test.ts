import { describe, expect, it } from 'vitest'
import {
  importanceBand,
  namePlaceholder,
  normaliseAliases,
  refChapterText,
  settingImage,
  settingRequestFields,
  shortTypeLabel,
} from './settingTypes'

describe('setting form rules', () => {
  it('keeps trimmed, non-empty, first-seen aliases', () => {
    expect(normaliseAliases(['甲', ' 甲 ', '', '  ', '乙'])).toEqual(['甲', '乙'])
  })

  it('keeps at most 20 aliases', () => {
    const many = Array.from({ length: 25 }, (_, i) => `名${i}`)
    expect(normaliseAliases(many)).toEqual(many.slice(0, 20))
  })

  it('leaves out an emptied summary or description and trims the rest', () => {
    expect(settingRequestFields({ name: ' 林 ', aliases: [' a '], summary: '  ', content: '\n', importance: 7 })).toEqual({
      name: '林',
      aliases: ['a'],
      summary: undefined,
      content: undefined,
      importance: 7,
    })
  })
})

describe('setting display rules', () => {
  it.each([
    [10, 'high'],
    [8, 'high'],
    [7, 'mid'],
    [4, 'mid'],
    [3, 'low'],
    [1, 'low'],
  ])('importance %i is %s', (n, band) => {
    expect(importanceBand(n)).toBe(band)
  })

  it.each([
    ['character', '例如：陈道之 · 主角', '人物'],
    ['item', '例如：诛仙剑', '道具'],
    ['mystery', '例如：陈某某', 'mystery'],
  ])('type %s has placeholder %s and short label %s', (type, placeholder, short) => {
    expect(namePlaceholder(type)).toBe(placeholder)
    expect(shortTypeLabel(type)).toBe(short)
  })

  it.each([
    [{ meta: { face: 'f.png' }, cover_url: 'c.png' }, 'f.png'],
    [{ meta: {}, cover_url: 'c.png' }, 'c.png'],
    [{ meta: {}, cover_url: null }, ''],
  ])('image of %j is %s', (s, url) => {
    expect(settingImage(s)).toBe(url)
  })

  it.each([
    [{ chapter_index: null }, ''],
    [{ chapter_index: 0, chapter_title: '' }, ' · 第 1 章'],
    [{ chapter_index: 4, chapter_title: '雨夜' }, ' · 第 5 章「雨夜」'],
  ])('outline reference %j reads %j', (ref, text) => {
    expect(refChapterText({ kind: 'chapter_ref', outline_id: 1, outline_title: 't', ...ref })).toBe(text)
  })
})
