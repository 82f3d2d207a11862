import { describe, expect, it } from 'vitest'
import type { Outline } from '@/api/outlines'
import type { Setting } from '@/api/worldbuilding'
import {
  backgroundEntries,
  chapterNumber,
  filterSettings,
  importState,
  insertReference,
  listRowMeta,
  outlineMarkdown,
  statusLabel,
  summarySegments,
  tabCounts,
} from './outlineFormat'

describe('setting references in a synopsis', () => {
  it.each([
    ['plain text', '只有正文', [{ kind: 'text', text: '只有正文' }]],
    ['one reference', '@[名字](setting:123)', [{ kind: 'ref', name: '名字', id: 123 }]],
    [
      'text around two references',
      '甲@[a](setting:1)乙@[b](setting:22)',
      [
        { kind: 'text', text: '甲' },
        { kind: 'ref', name: 'a', id: 1 },
        { kind: 'text', text: '乙' },
        { kind: 'ref', name: 'b', id: 22 },
      ],
    ],
    ['id not digits', '@[a](setting:x1)', [{ kind: 'text', text: '@[a](setting:x1)' }]],
    ['unclosed', '@[a](setting:1', [{ kind: 'text', text: '@[a](setting:1' }]],
    ['empty', '', []],
  ])('%s', (_what, summary, segments) => {
    expect(summarySegments(summary)).toEqual(segments)
  })

  it.each([
    ['ends in two blanks', '主角登场  ', '主角登场 @[陈道之](setting:7) '],
    ['empty', '', '@[陈道之](setting:7) '],
    ['only blanks', ' \n ', '@[陈道之](setting:7) '],
    ['no trailing blank', '主角登场', '主角登场 @[陈道之](setting:7) '],
  ])('inserting after a summary that %s', (_what, summary, expected) => {
    expect(insertReference(summary, { id: 7, name: '陈道之' })).toBe(expected)
  })

  it('keeps a name with a closing bracket inside one reference', () => {
    const text = insertReference('', { id: 3, name: 'A]B' })
    expect(summarySegments(text)[0]).toEqual({ kind: 'ref', name: 'A］B', id: 3 })
  })
})

describe('outline display', () => {
  it.each([
    ['pending', '生成中'],
    ['done', '已完成'],
    ['failed', '失败'],
    ['queued', 'queued'],
  ])('status %s reads %s', (status, label) => expect(statusLabel(status)).toBe(label))

  it('numbers a chapter without index by its position', () => {
    expect(chapterNumber({ title: 'x' }, 4)).toBe(5)
    expect(chapterNumber({ index: 9 }, 0)).toBe(9)
  })

  it('shows book and genre in a list row only when present', () => {
    const created_at = new Date(2026, 2, 7, 12).toISOString()
    expect(listRowMeta({ id: 1, book_name: '长安', genre: '仙侠', chapters_count: 8, created_at })).toBe('📖 长安 · 仙侠 · 8 章 · 3/7')
    expect(listRowMeta({ id: 1, chapters_count: 2, created_at })).toBe('2 章 · 3/7')
  })

  it('reads both forms of background', () => {
    expect(backgroundEntries([{ key: '地理', value: '群山' }, { value: '无名' }])).toEqual([
      { heading: '地理', text: '群山' },
      { heading: '', text: '无名' },
    ])
    expect(backgroundEntries({ tone: '冷峻', factions: ['甲', '乙'], custom: 'x' })).toEqual([
      { heading: '整体调性', text: '冷峻' },
      { heading: '势力格局', items: ['甲', '乙'] },
      { heading: 'custom', text: 'x' },
    ])
  })

  const three = [{ name: 'a' }, { name: 'b' }, { name: 'c' }]
  it.each([
    ['nothing imported', undefined, false, '导入到zizu'],
    ['all imported', { characters: 3, backgrounds: 2 }, false, '已全部导入 ✓'],
    ['part imported', { characters: 3 }, false, '继续导入（2 项待入）'],
    ['running', { characters: 3 }, true, '导入中…'],
  ])('import label when %s', (_what, counts, running, label) => {
    const outline: Outline = { id: 1, characters: three, background: { tone: 'x', setting: 'y' }, imported_counts: counts }
    expect(importState(outline, running).label).toBe(label)
  })
})

describe('copied Markdown', () => {
  it('follows the layout, numbering chapters without index by position', () => {
    const outline: Outline = {
      id: 1,
      title: '长安春雨',
      logline: '一句话',
      characters: [{ name: '沈清辞', role: '女主', archetype: '冰山', arc: '融化' }, { name: '无名' }],
      chapters: [
        { index: 1, title: '初遇', summary: '见@[沈清辞](setting:4)', key_events: ['甲', '乙'] },
        { title: '风起', summary: '无事' },
      ],
    }
    expect(outlineMarkdown(outline)).toBe(
      [
        '# 长安春雨',
        '',
        '> 一句话',
        '',
        '## 角色卡',
        '',
        '### 沈清辞 （女主）',
        '- 构型：冰山',
        '- 弧线：融化',
        '',
        '### 无名',
        '',
        '## 章节梗概',
        '',
        '### 第 1 章 · 初遇',
        '',
        '见@[沈清辞](setting:4)',
        '',
        '关键事件：',
        '- 甲',
        '- 乙',
        '',
        '### 第 2 章 · 风起',
        '',
        '无事',
        '',
      ].join('\n'),
    )
  })

  it('titles an untitled outline "大纲" and leaves out a missing logline', () => {
    expect(outlineMarkdown({ id: 1 }).startsWith('# 大纲\n\n## 角色卡')).toBe(true)
  })
})

describe('setting picker filter', () => {
  const s = (id: number, type: string, name: string, summary = ''): Setting => ({ id, type, name, summary, aliases: [], importance: 5, meta: {} })
  const all = [s(1, 'character', 'Chen 道之', '主角'), s(2, 'place', '青冥山', '主角故乡'), s(3, 'character', '苏晚', '')]

  it.each([
    ['all, blank search', 'all', '  ', [1, 2, 3]],
    ['type tab', 'character', '', [1, 3]],
    ['search in summary', 'all', ' 主角 ', [1, 2]],
    ['search ignores case', 'all', 'chen', [1]],
    ['tab and search', 'place', '主角', [2]],
    ['nothing', 'item', '', []],
  ])('%s', (_what, tab, search, ids) => {
    expect(filterSettings(all, tab, search).map((x) => x.id)).toEqual(ids)
  })

  it('counts only types that occur', () => {
    expect(tabCounts(all)).toEqual({ all: 3, character: 2, place: 1 })
  })
})
