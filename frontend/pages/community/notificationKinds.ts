// The notification type table (tab order, labels, action labels) and what a notification's action opens.
import type { Notification } from '@/api/notifications'
import { isWebAddress } from '@/core/links'

export interface NotificationKind {
  type: string
  label: string
}

/** Tab order after "全部". */
export const NOTIFICATION_KINDS: NotificationKind[] = [
  { type: 'friend_request', label: '好友请求' },
  { type: 'friend_accepted', label: '好友通过' },
  { type: 'announcement', label: '公告' },
  { type: 'mention', label: '@ 提到我' },
  { type: 'system', label: '系统' },
]

export function kindLabel(type: string): string {
  return NOTIFICATION_KINDS.find((k) => k.type === type)?.label ?? '其他'
}

function payloadText(n: Notification, key: string): string {
  const value = n.payload?.[key]
  if (typeof value === 'string') return value.trim()
  if (typeof value === 'number') return String(value)
  return ''
}

/** The detail dialog's action button label, or null when it has none. */
export function actionLabel(n: Notification): string | null {
  switch (n.type) {
    case 'friend_request':
      return '去处理'
    case 'friend_accepted':
      return '查看好友'
    case 'announcement':
      return '查看公告'
    case 'mention':
      if (payloadText(n, 'topic_link')) return '阅读原文'
      if (payloadText(n, 'outline_link')) return '查看大纲'
      break
  }
  return n.link ? '跳转处理' : null
}

export type NotificationAction =
  | { kind: 'external'; address: string }
  | { kind: 'inApp'; link: string }
  | { kind: 'route'; name: string }
  | { kind: 'none' }

/**
 * What the action opens: a payload address first (`topic_link`, `outline_link`, `url`), then the notification's
 * link (external when it is an http(s) address, in-app otherwise), then a page by type.
 */
export function notificationAction(n: Notification): NotificationAction {
  for (const key of ['topic_link', 'outline_link', 'url']) {
    const address = payloadText(n, key)
    if (address) return { kind: 'external', address }
  }
  const link = n.link?.trim()
  if (link) return isWebAddress(link) ? { kind: 'external', address: link } : { kind: 'inApp', link }
  if (n.type === 'friend_request' || n.type === 'friend_accepted') return { kind: 'route', name: 'friends' }
  if (n.type === 'announcement') return { kind: 'route', name: 'announcements' }
  return { kind: 'none' }
}

/** The mention block's parts, from the payload. */
export function mentionBlock(n: Notification): { avatar: string; initial: string; name: string; context: string; quote: string } {
  const name = payloadText(n, 'user_name')
  const topic = payloadText(n, 'topic_title')
  const outline = payloadText(n, 'outline_title')
  let context = ''
  if (topic) context = ` 在话题《${topic}》下回复 `
  else if (outline) context = ` 提交了大纲《${outline}》 `
  return {
    avatar: payloadText(n, 'user_avatar'),
    initial: name ? Array.from(name)[0] : '?',
    name: name || '某用户',
    context,
    quote: payloadText(n, 'reply_content') || payloadText(n, 'content'),
  }
}
