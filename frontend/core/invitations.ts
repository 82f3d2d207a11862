// Recognises room invitations copied from chats ("…口令：四字口令…") and offers to join the room.
import type { Router } from 'vue-router'
import { dialog, toast } from './feedback'
import { errorText } from './errors'
import { findRoomByCode, joinRoom } from '@/api/rooms'

export const INVITE_MEMORY_KEY = 'pvl.invite.recent_codes'
export const INVITE_REPEAT_WINDOW_MS = 300000
const MEMORY_KEEP_MS = INVITE_REPEAT_WINDOW_MS * 6
const MAX_TEXT_LENGTH = 500
const CODE_PATTERN = /口令[：:]\s*([\u4e00-\u9fff]{4})/

/** The four-character room code in a copied text, or null when the text is no invitation. */
export function extractInviteCode(text: string | null | undefined): string | null {
  if (!text || text.length > MAX_TEXT_LENGTH) return null
  if (!text.includes('墨巢') && !text.includes('口令')) return null
  const m = CODE_PATTERN.exec(text)
  return m ? m[1] : null
}

function readMemory(): Record<string, number> {
  try {
    const parsed = JSON.parse(localStorage.getItem(INVITE_MEMORY_KEY) ?? '{}')
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return {}
    const out: Record<string, number> = {}
    for (const [code, at] of Object.entries(parsed)) if (typeof at === 'number' && Number.isFinite(at)) out[code] = at
    return out
  } catch {
    return {}
  }
}

/**
 * Records that `code` is being offered now, unless it was offered within the last five minutes (then false).
 * Entries older than half an hour are dropped.
 */
export function rememberOffer(code: string, now: number = Date.now()): boolean {
  const memory = readMemory()
  const last = memory[code]
  if (last !== undefined && now - last < INVITE_REPEAT_WINDOW_MS) return false
  memory[code] = now
  for (const [c, at] of Object.entries(memory)) if (now - at > MEMORY_KEEP_MS) delete memory[c]
  try {
    localStorage.setItem(INVITE_MEMORY_KEY, JSON.stringify(memory))
  } catch {
    /* not remembered; the next copy may offer it again */
  }
  return true
}

async function readClipboardText(): Promise<string | null> {
  try {
    if (typeof navigator === 'undefined' || !navigator.clipboard?.readText) return null
    return await navigator.clipboard.readText()
  } catch {
    return null
  }
}

/** Reads the clipboard and, for a fresh invitation to a known room, asks whether to join it. */
export async function checkClipboardForInvitation(router: Router, now: () => number = Date.now): Promise<void> {
  if (router.currentRoute.value.name === 'roomDetail') return
  const text = await readClipboardText()
  const code = extractInviteCode(text)
  if (!code) return
  if (!rememberOffer(code, now())) return
  let room
  try {
    room = await findRoomByCode(code)
  } catch {
    return
  }
  if (!room) return
  const state = room.status === 'waiting' ? '等待开车' : '冲刺中'
  const roomId = room.id
  dialog.info({
    title: '检测到邀请口令',
    content: `${room.name} （口令：${code}）正在 ${state}，要加入吗？`,
    positiveText: '加入房间',
    negativeText: '不了',
    onPositiveClick: async () => {
      try {
        await joinRoom(roomId)
      } catch (err) {
        toast.error(`加入失败：${errorText(err)}`)
        return
      }
      await router.push({ name: 'roomDetail', params: { id: String(roomId) } }).catch(() => undefined)
    },
  })
}

/**
 * Watches for invitations: once 2500 ms after start and on every window focus, at most once per second.
 * Returns the remover.
 */
export function installInvitationDetection(router: Router, win: Window = window): () => void {
  let lastRun = -Infinity
  const run = () => {
    const t = Date.now()
    if (t - lastRun < 1000) return
    lastRun = t
    void checkClipboardForInvitation(router)
  }
  const timer = win.setTimeout(run, 2500)
  win.addEventListener('focus', run)
  return () => {
    win.clearTimeout(timer)
    win.removeEventListener('focus', run)
  }
}
