import { describe, expect, it } from 'vitest'
import { contextKey, drawerContext, fabTooltip, fabVisible } from './drawerContext'

describe('drawer context by route', () => {
  it.each([
    ['worldbuild', { bookId: '3' }, 'world_build', 3, '世界观助手', '观', [{ type: 'book', id: 3 }]],
    ['notebook', { bookId: '4' }, 'notebook', 4, '本作品笔记', '记', [{ type: 'custom_notebook', id: 4 }]],
    ['customNotebook', { id: '9' }, 'notebook', 9, '本笔记本助手', '记', [{ type: 'custom_notebook', id: 9 }]],
    ['notebook', {}, 'general', null, '团子', null, []],
    ['worldbuildHub', {}, 'general', null, '团子', null, []],
    ['workspace', {}, 'general', null, '团子', null, []],
    ['worldbuild', { bookId: 'abc' }, 'general', null, '团子', null, []],
  ])('%s %j', (name, params, type, id, title, badge, attachments) => {
    const c = drawerContext(name, params)
    expect([c.contextType, c.contextId, c.title, c.badge, c.attachments]).toEqual([type, id, title, badge, attachments])
  })

  it('gives each context its prompt and quick questions', () => {
    expect(drawerContext('worldbuild', { bookId: '1' }).quickQuestions).toEqual(['这本书的设定有哪些', '世界观是否一致？', '帮我补一个反派'])
    expect(drawerContext('customNotebook', { id: '1' }).prompt).toBe('基于这本笔记本里的内容来问…')
    expect(drawerContext('workspace').quickQuestions).toEqual(['今天可以写点什么？', '我卡文了怎么办'])
  })

  it.each([
    ['workspace', false, true],
    ['worldbuild', false, true],
    ['workspace', true, false],
    ...['login', 'overlay', 'editor', 'aiBot', 'aiOpenBook', 'roomDetail', 'friends'].map((n) => [n, false, false]),
  ] as [string, boolean, boolean][])('button on %s (focus %s): %s', (name, focus, shown) => {
    expect(fabVisible(name, focus)).toBe(shown)
  })

  it('names the context in the tooltip and keys contexts apart', () => {
    expect(fabTooltip(drawerContext('worldbuild', { bookId: '1' }))).toBe('团子 · 世界观助手')
    expect(fabTooltip(drawerContext('workspace'))).toBe('团子')
    expect(contextKey(drawerContext('worldbuild', { bookId: '1' }))).not.toBe(contextKey(drawerContext('worldbuild', { bookId: '2' })))
  })
})
