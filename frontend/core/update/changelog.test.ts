import { describe, expect, it } from 'vitest'
import { parseChangelog } from './changelog'

describe('parseChangelog', () => {
  it.each([
    ['- 修复：保存后光标跳动', 'fix', '保存后光标跳动'],
    ['feat: 新的冲刺房间', 'feature', '新的冲刺房间'],
    ['加快了启动', 'other', '加快了启动'],
    ['• Feature — dark theme', 'feature', 'dark theme'],
    ['* bug fix: crash on quit', 'fix', 'crash on quit'],
    ['Fixed  typo', 'fix', 'typo'],
    ['· 优化 - 打开速度', 'perf', '打开速度'],
    ['改：按钮文字', 'change', '按钮文字'],
    ['refactor: store', 'change', 'store'],
    ['删除 旧入口', 'remove', '旧入口'],
    ['drop: legacy api', 'remove', 'legacy api'],
    ['additional words', 'other', 'additional words'],
  ])('%s → %s', (line, category, text) => {
    expect(parseChangelog(line)).toEqual([{ category, lines: [text] }])
  })

  it('groups in the fixed order, skips empty lines and lines that are only a prefix, accepts CR LF', () => {
    const text = ['其它的事', '', '修复: a', '   ', '新增：b', '修复：', 'fix - c', '移除：d'].join('\r\n')
    expect(parseChangelog(text)).toEqual([
      { category: 'feature', lines: ['b'] },
      { category: 'fix', lines: ['a', 'c'] },
      { category: 'remove', lines: ['d'] },
      { category: 'other', lines: ['其它的事'] },
    ])
    expect(parseChangelog('')).toEqual([])
  })
})
