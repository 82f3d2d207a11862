import { describe, expect, it } from 'vitest'
import type { Notification } from '@/api/notifications'
import { actionLabel, kindLabel, mentionBlock, notificationAction } from './notificationKinds'

const n = (type: string, extra: Partial<Notification> = {}): Notification => ({
  id: 1,
  type,
  title: 't',
  read: false,
  created_at_relative: '刚刚',
  ...extra,
})

describe('notification actions', () => {
  it.each([
    ['mention with topic and outline links', n('mention', { payload: { topic_link: 'a.cn/t', outline_link: 'b.cn/o', url: 'c.cn' } }), '阅读原文', { kind: 'external', address: 'a.cn/t' }],
    ['mention with outline link only', n('mention', { payload: { outline_link: 'b.cn/o' } }), '查看大纲', { kind: 'external', address: 'b.cn/o' }],
    ['payload url beats the link', n('system', { link: 'friends', payload: { url: 'c.cn' } }), '跳转处理', { kind: 'external', address: 'c.cn' }],
    ['mention without links', n('mention', { payload: { user_name: '甲' } }), null, { kind: 'none' }],
    ['web link in any case', n('system', { link: 'HTTPS://x.cn/a' }), '跳转处理', { kind: 'external', address: 'HTTPS://x.cn/a' }],
    ['in-app link', n('announcement', { link: 'practiceTopic:42?from=notice' }), '查看公告', { kind: 'inApp', link: 'practiceTopic:42?from=notice' }],
    ['friend request without link', n('friend_request', { payload: { from_user_id: 3 } }), '去处理', { kind: 'route', name: 'friends' }],
    ['friend accepted without link', n('friend_accepted'), '查看好友', { kind: 'route', name: 'friends' }],
    ['announcement without link', n('announcement'), '查看公告', { kind: 'route', name: 'announcements' }],
    ['system without link', n('system'), null, { kind: 'none' }],
    ['unknown type with link', n('gift', { link: 'stats' }), '跳转处理', { kind: 'inApp', link: 'stats' }],
    ['unknown type without link', n('gift'), null, { kind: 'none' }],
    ['blank payload url falls through', n('friend_request', { payload: { url: '  ' } }), '去处理', { kind: 'route', name: 'friends' }],
  ])('%s', (_name, notification, label, action) => {
    expect(actionLabel(notification)).toBe(label)
    expect(notificationAction(notification)).toEqual(action)
  })

  it('labels unknown types "其他"', () => {
    expect(kindLabel('mention')).toBe('@ 提到我')
    expect(kindLabel('gift')).toBe('其他')
  })

  it.each([
    [{ user_name: '青禾', topic_title: '春', outline_title: '纲', reply_content: '写得好', content: '原文' }, { initial: '青', name: '青禾', context: ' 在话题《春》下回复 ', quote: '写得好' }],
    [{ outline_title: '纲', content: '原文' }, { initial: '?', name: '某用户', context: ' 提交了大纲《纲》 ', quote: '原文' }],
    [{}, { initial: '?', name: '某用户', context: '', quote: '' }],
  ])('mention block %#', (payload, expected) => {
    expect(mentionBlock(n('mention', { payload }))).toMatchObject(expected)
  })
})
