// Notification calls (the bell reads the latest 20; the notification centre reads more).
import { api, type ApiEnvelope } from '@/core/http'

export type NotificationType = 'friend_request' | 'friend_accepted' | 'announcement' | 'mention' | 'system'

export interface Notification {
  id: number
  type: NotificationType | string
  title: string
  body?: string | null
  read: boolean
  created_at_relative: string
  link?: string | null
  payload?: Record<string, unknown> | null
}

export interface NotificationList {
  items: Notification[]
  unread_count: number
}

export async function getUnreadCount(): Promise<number> {
  const res = await api.get<ApiEnvelope<{ count?: number }>>('/api/mobile/notifications/unread-count')
  return Number(res.data?.data?.count ?? 0) || 0
}

export async function listNotifications(limit: number): Promise<NotificationList> {
  const res = await api.get<ApiEnvelope<Partial<NotificationList>>>('/api/mobile/notifications', { params: { limit } })
  const data = res.data?.data
  return { items: Array.isArray(data?.items) ? data!.items : [], unread_count: Number(data?.unread_count ?? 0) || 0 }
}

/** Marks one notification read; returns the unread count after it. */
export async function markNotificationRead(id: number): Promise<number> {
  const res = await api.post<ApiEnvelope<{ unread_count?: number }>>(`/api/mobile/notifications/${id}/read`)
  return Number(res.data?.data?.unread_count ?? 0) || 0
}

export async function markAllNotificationsRead(): Promise<void> {
  await api.post('/api/mobile/notifications/read-all')
}

export async function deleteNotification(id: number): Promise<void> {
  await api.delete(`/api/mobile/notifications/${id}`)
}
