// Friends and direct messages: requests, people search and recommendations, conversations and their messages.
import { api, type ApiEnvelope } from '@/core/http'

export interface UserCard {
  id: number
  name: string
  avatar?: string | null
  handle?: string | null
  signature?: string | null
  is_author: boolean
}

export interface Friendship {
  id: number
  friend: UserCard
}

export interface FriendRequest {
  id: number
  from: UserCard
  note?: string | null
}

export interface Conversation {
  id: number
  others: UserCard[]
  last_message_preview?: string | null
  last_message_at?: string | null
  unread_count: number
}

export interface ChatMessage {
  id: number
  sender_id: number
  sender_name: string
  sender_avatar?: string | null
  content: string
  created_at: string
}

export interface FriendsOverview {
  friends: Friendship[]
  incoming: FriendRequest[]
}

const list = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : [])

/** The writer's friends and the requests waiting for their answer (both empty when absent). */
export async function getFriends(): Promise<FriendsOverview> {
  const res = await api.get<ApiEnvelope<{ friends?: Friendship[]; incoming?: FriendRequest[] }>>('/api/mobile/social/friends')
  const data = res.data?.data
  return { friends: list<Friendship>(data?.friends), incoming: list<FriendRequest>(data?.incoming) }
}

export async function searchPeople(q: string): Promise<UserCard[]> {
  const res = await api.get<ApiEnvelope<{ items?: UserCard[] }>>('/api/mobile/social/friends/search', { params: { q } })
  return list<UserCard>(res.data?.data?.items)
}

export async function getRecommendations(): Promise<UserCard[]> {
  const res = await api.get<ApiEnvelope<{ items?: UserCard[] }>>('/api/mobile/social/friends/recommend')
  return list<UserCard>(res.data?.data?.items)
}

/** Sends a friend request; `note` is left out when there is none. */
export async function requestFriendship(friendId: number, note?: string): Promise<unknown> {
  const body: { friend_id: number; note?: string } = { friend_id: friendId }
  if (note) body.note = note
  const res = await api.post<ApiEnvelope<{ friendship?: unknown }>>('/api/mobile/social/friends', body)
  return res.data?.data?.friendship
}

export async function acceptFriendRequest(id: number): Promise<void> {
  await api.post(`/api/mobile/social/friends/${id}/accept`)
}

export async function declineFriendRequest(id: number): Promise<void> {
  await api.post(`/api/mobile/social/friends/${id}/decline`)
}

export async function listConversations(): Promise<Conversation[]> {
  const res = await api.get<ApiEnvelope<{ items?: Conversation[] }>>('/api/mobile/social/conversations')
  return list<Conversation>(res.data?.data?.items)
}

/** The one-to-one conversation with a friend (the service creates it when missing). */
export async function openConversationWith(userId: number): Promise<Conversation> {
  const res = await api.post<ApiEnvelope<{ conversation: Conversation }>>('/api/mobile/social/conversations', { user_id: userId })
  const conversation = res.data?.data?.conversation
  if (!conversation) throw new Error('会话数据缺失')
  return conversation
}

export async function listMessages(conversationId: number, page = 1): Promise<ChatMessage[]> {
  const res = await api.get<ApiEnvelope<{ items?: ChatMessage[] }>>(`/api/mobile/social/conversations/${conversationId}/messages`, {
    params: { page },
  })
  return list<ChatMessage>(res.data?.data?.items)
}

export async function sendMessage(conversationId: number, content: string): Promise<ChatMessage> {
  const res = await api.post<ApiEnvelope<{ message: ChatMessage }>>(`/api/mobile/social/conversations/${conversationId}/messages`, {
    content,
    type: 'text',
  })
  const message = res.data?.data?.message
  if (!message) throw new Error('消息数据缺失')
  return message
}

export async function markConversationRead(conversationId: number): Promise<void> {
  await api.patch(`/api/mobile/social/conversations/${conversationId}/read`)
}
