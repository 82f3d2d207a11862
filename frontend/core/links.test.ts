import { describe, expect, it } from 'vitest'
import { parseInAppLink } from './links'

describe('in-app notification links', () => {
  it.each([
    ['roomDetail:42?tab=chat', { name: 'roomDetail', params: { id: '42' }, query: { tab: 'chat' } }],
    ['stats', { name: 'stats', params: {}, query: {} }],
    ['practiceTopic:42?from=notice', { name: 'practiceTopic', params: { id: '42' }, query: { from: 'notice' } }],
    ['friends', { name: 'friends', params: {}, query: {} }],
    ['notifications?a=1&flag&b=', { name: 'notifications', params: {}, query: { a: '1', flag: '', b: '' } }],
    ['x:7?q=a%20b', { name: 'x', params: { id: '7' }, query: { q: 'a%20b' } }],
    ['outlineDetail:', { name: 'outlineDetail', params: { id: '' }, query: {} }],
  ])('%s', (link, expected) => {
    expect(parseInAppLink(link)).toEqual(expected)
  })
})
