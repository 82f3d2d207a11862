// Chat helpers of the friends page: time labels, message merging by id, and the one open conversation channel.
import type { ChatMessage, Conversation, UserCard } from '@/api/social'
import { leave, listen, privateChannel } from '@/core/realtime'
import { formatDate } from '@/shared/dates'

export const PREVIEW_CHARS = 60
export const SEARCH_DEBOUNCE_MS = 220

/** Empty without a time; HH:MM on the current local day; else the date ("2026年5月2日"). */
export function timeLabel(value: string | null | undefined, now: Date = new Date()): string {
  if (!value) return ''
  const at = new Date(value)
  if (Number.isNaN(at.getTime())) return ''
  const sameDay =
    at.getFullYear() === now.getFullYear() && at.getMonth() === now.getMonth() && at.getDate() === now.getDate()
  if (sameDay) return `${String(at.getHours()).padStart(2, '0')}:${String(at.getMinutes()).padStart(2, '0')}`
  return formatDate(at)
}

/** Appends `message` unless one with its id is already shown; true when it was appended. */
export function appendOnce(messages: ChatMessage[], message: ChatMessage): boolean {
  if (messages.some((m) => m.id === message.id)) return false
  messages.push(message)
  return true
}

/** The first `n` characters (code points, so no emoji is cut in half). */
export function headChars(text: string, n: number = PREVIEW_CHARS): string {
  return Array.from(text).slice(0, n).join('')
}

export function initialOf(name: string | null | undefined): string {
  const first = name ? Array.from(name.trim())[0] : undefined
  return first ?? '?'
}

export function namesOf(conversation: Conversation): string {
  return conversation.others.map((o) => o.name).join(', ')
}

/** The one-to-one conversation with `friendId`: exactly that friend on the other side, never a group. */
export function conversationWith(conversations: Conversation[], friendId: number): Conversation | undefined {
  return conversations.find((c) => c.others.length === 1 && c.others[0].id === friendId)
}

export function firstOther(conversation: Conversation | undefined): UserCard | undefined {
  return conversation?.others[0]
}

/**
 * The open conversation's channel: at most one `conversation.{id}` is subscribed at a time. `open` leaves the
 * previous one first; `close` leaves the current one. The owner calls `close` when it goes away.
 */
export function createConversationChannel(onMessage: (conversationId: number, message: ChatMessage) => void) {
  let current: string | null = null

  function close(): void {
    if (current) leave(current)
    current = null
  }

  function open(conversationId: number): void {
    close()
    const name = `conversation.${conversationId}`
    try {
      const channel = privateChannel(name)
      current = name
      listen<ChatMessage>(channel, '.chat.message', (message) => onMessage(conversationId, message))
    } catch (error) {
      console.error('[friends] subscribe failed', error)
    }
  }

  return { open, close, current: () => current }
}

/**
 * Runs `search` 220 ms after the last edit; an empty trimmed text clears at once. Answers for a text that is no
 * longer the latest are dropped, so a slow early answer never replaces a later one.
 */
export function createDebouncedSearch<T>(
  search: (q: string) => Promise<T[]>,
  apply: (items: T[], q: string) => void,
  delay: number = SEARCH_DEBOUNCE_MS,
) {
  let timer: ReturnType<typeof setTimeout> | null = null
  let latest = ''

  function cancel(): void {
    if (timer) clearTimeout(timer)
    timer = null
  }

  function input(text: string): void {
    cancel()
    const q = text.trim()
    latest = q
    if (!q) {
      apply([], '')
      return
    }
    timer = setTimeout(async () => {
      timer = null
      let items: T[] = []
      try {
        items = await search(q)
      } catch {
        items = []
      }
      if (q === latest) apply(items, q)
    }, delay)
  }

  return { input, cancel }
}
