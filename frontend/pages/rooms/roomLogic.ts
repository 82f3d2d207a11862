// What the room pages show and compute: vocabularies, the list filter, the create request, the join cells, the
// clock-derived figures (remaining time, rates, lanes, idle marks, relay turns, schedule texts) and the invite text.
import type { CreateRoomInput, Room, RoomMember, RoomMode } from '@/api/rooms'

export const ROOM_THEMES = ['玄幻', '言情', '科幻', '都市', '历史', '武侠', '仙侠', '悬疑', '短篇', '散文', '日记', '其它'] as const
export const ALL_THEMES = '全部'
export const OTHER_THEME = '其它'

export const ROOM_MODES: { value: RoomMode; label: string }[] = [
  { value: 'solo', label: '个人冲量' },
  { value: 'relay', label: '接力赛' },
]
export const RELAY_SEGMENT_OPTIONS = [3, 5, 8, 10] as const
export const DURATION_OPTIONS = [30, 60, 90, 120] as const
export const TARGET_OPTIONS = [0, 500, 1000, 2000, 3000] as const
export const QUICK_CHEERS = ['加油！', '稳住', '我先冲了', '已超你', '别停'] as const
export const ROOM_CHEER = '加油！'
export const MEMBER_CHEER = '看好你！'
export const CHEER_EMOJIS = ['💪', '✨', '🔥', '🚀', '🎉', '👏', '⚡', '🌟'] as const

export const DEFAULT_TARGET_MINUTES = 60
export const DEFAULT_RELAY_MINUTES = 5
export const MAX_PAGE_CHEERS = 30
export const MAX_EMPTY_SLOTS = 6
export const MEMBER_IDLE_MS = 90000
export const OWN_IDLE_MS = 30000

export function targetLabel(words: number): string {
  return words === 0 ? '不限' : `${words} 字`
}

export function modeLabel(mode: string): string {
  return ROOM_MODES.find((m) => m.value === mode)?.label ?? mode
}

/** Rooms shown under a theme filter: "全部" shows all, "其它" also takes rooms without a theme. */
export function filterRooms<T extends Pick<Room, 'theme'>>(rooms: readonly T[], theme: string): T[] {
  if (theme === ALL_THEMES) return rooms.slice()
  if (theme === OTHER_THEME) return rooms.filter((r) => !r.theme || r.theme === OTHER_THEME)
  return rooms.filter((r) => r.theme === theme)
}

export interface CreateRoomForm {
  name: string
  theme: string | null
  mode: RoomMode
  relaySegmentMinutes: number
  targetMinutes: number
  targetWords: number
  moodText: string
}

export function emptyCreateForm(): CreateRoomForm {
  return {
    name: '',
    theme: null,
    mode: 'solo',
    relaySegmentMinutes: DEFAULT_RELAY_MINUTES,
    targetMinutes: DEFAULT_TARGET_MINUTES,
    targetWords: 1000,
    moodText: '',
  }
}

/** The create call's body: the name trimmed (may be empty), the turn length only for relay, no empty extras. */
export function buildCreateRequest(form: CreateRoomForm): CreateRoomInput {
  const request: CreateRoomInput = {
    name: form.name.trim(),
    mode: form.mode,
    target_minutes: form.targetMinutes,
    target_words: form.targetWords,
  }
  if (form.theme) request.theme = form.theme
  const mood = form.moodText.trim()
  if (mood) request.mood_text = mood
  if (form.mode === 'relay') request.relay_segment_minutes = form.relaySegmentMinutes
  return request
}

export function namePlaceholder(ownName: string | null | undefined): string {
  return `留空将自动用「${ownName || '我'}的拼字房间」`
}

// ---- join cells ----

export const JOIN_CELLS = 4

/** The last character (code point) of what a cell holds after an input. */
export function lastCharacter(value: string): string {
  const chars = Array.from(value)
  return chars.length ? chars[chars.length - 1] : ''
}

/** True when every cell holds exactly one character. */
export function cellsComplete(cells: readonly string[]): boolean {
  return cells.length === JOIN_CELLS && cells.every((c) => Array.from(c).length === 1)
}

/**
 * A cell after typing: it keeps only the last character entered; the focus moves on to the next cell when this
 * one is filled and is not the last. Returns the new cells and the index to focus (or null to stay).
 */
export function typeIntoCell(cells: readonly string[], index: number, value: string): { cells: string[]; focus: number | null } {
  const next = cells.slice()
  next[index] = lastCharacter(value)
  const focus = next[index] && index < JOIN_CELLS - 1 ? index + 1 : null
  return { cells: next, focus }
}

/** Backspace in an empty cell goes back one cell; otherwise the key acts normally (null). */
export function backspaceTarget(cells: readonly string[], index: number): number | null {
  return cells[index] === '' && index > 0 ? index - 1 : null
}

// ---- clock-derived figures ----

function timeOf(value: string | null | undefined): number | null {
  if (!value) return null
  const t = Date.parse(value)
  return Number.isFinite(t) ? t : null
}

/** Whole seconds since the start, never negative; 0 when the room has not started. */
export function elapsedSeconds(startedAt: string | null | undefined, now: number): number {
  const start = timeOf(startedAt)
  if (start === null) return 0
  return Math.max(0, Math.floor((now - start) / 1000))
}

export function totalSeconds(room: Pick<Room, 'target_minutes'> | null | undefined): number {
  return (room?.target_minutes || DEFAULT_TARGET_MINUTES) * 60
}

export function remainingSeconds(room: Pick<Room, 'target_minutes' | 'started_at'> | null | undefined, now: number): number {
  if (!room) return totalSeconds(room)
  return Math.max(0, totalSeconds(room) - elapsedSeconds(room.started_at, now))
}

const two = (n: number) => String(n).padStart(2, '0')

/** MM:SS; minutes may exceed 59. */
export function formatMMSS(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds))
  return `${two(Math.floor(s / 60))}:${two(s % 60)}`
}

/** 'warn' under 5 minutes left, 'danger' under one minute, else ''. */
export function remainingTone(seconds: number): '' | 'warn' | 'danger' {
  if (seconds < 60) return 'danger'
  if (seconds < 300) return 'warn'
  return ''
}

/** Characters per minute; 0 during the first 6 seconds. */
export function ratePerMinute(words: number, elapsed: number): number {
  if (elapsed < 6) return 0
  return Math.round(words / (elapsed / 60))
}

/** The lane scale: the room's target when set, else the best count (at least 1). */
export function laneScale(targetWords: number | null | undefined, members: readonly Pick<RoomMember, 'words_delta'>[]): number {
  if (targetWords && targetWords > 0) return targetWords
  return Math.max(1, ...members.map((m) => Number(m.words_delta) || 0))
}

export function lanePercent(wordsDelta: number, scale: number): number {
  return Math.min(100, Math.round((Math.max(0, wordsDelta) / scale) * 100))
}

/** Milliseconds since the member's last heartbeat, or null when it has none. */
export function heartbeatAge(member: Pick<RoomMember, 'last_heartbeat_at'> | null | undefined, now: number): number | null {
  const t = timeOf(member?.last_heartbeat_at)
  return t === null ? null : now - t
}

export function isIdleMember(member: Pick<RoomMember, 'last_heartbeat_at'>, now: number): boolean {
  const age = heartbeatAge(member, now)
  return age !== null && age > MEMBER_IDLE_MS
}

/** The own idle mark: "{s}s" under a minute, else "{whole minutes}分"; null while the heartbeat is fresh. */
export function ownIdleText(member: Pick<RoomMember, 'last_heartbeat_at'> | null | undefined, now: number): string | null {
  const age = heartbeatAge(member, now)
  if (age === null || age < OWN_IDLE_MS) return null
  const s = Math.floor(age / 1000)
  return s < 60 ? `${s}s` : `${Math.floor(s / 60)}分`
}

export function minutesWithoutGrowth(active: boolean, lastGrowth: number, now: number): number {
  return active ? Math.max(0, Math.floor((now - lastGrowth) / 60000)) : 0
}

// ---- schedule ----

export function scheduleCountdownText(scheduledAt: string | null | undefined, now: number): string {
  const at = timeOf(scheduledAt)
  const S = at === null ? 0 : Math.max(0, Math.floor((at - now) / 1000))
  if (S === 0) return '即将自动发车…'
  const H = Math.floor(S / 3600)
  const M = Math.floor((S % 3600) / 60)
  const s = S % 60
  if (H > 0) return `${H} 小时 ${M} 分后自动发车`
  if (M > 0) return `${M} 分 ${two(s)} 秒后自动发车`
  return `${s} 秒后自动发车`
}

/** "今天 HH:MM" on the current local day, else "MM-DD HH:MM". */
export function scheduleWhenLabel(scheduledAt: string | null | undefined, now: number): string {
  const at = timeOf(scheduledAt)
  if (at === null) return ''
  const d = new Date(at)
  const today = new Date(now)
  const hm = `${two(d.getHours())}:${two(d.getMinutes())}`
  const sameDay = d.getFullYear() === today.getFullYear() && d.getMonth() === today.getMonth() && d.getDate() === today.getDate()
  return sameDay ? `今天 ${hm}` : `${two(d.getMonth() + 1)}-${two(d.getDate())} ${hm}`
}

// ---- relay ----

export function relayOrder<T extends Pick<RoomMember, 'id'>>(members: readonly T[]): T[] {
  return members.slice().sort((a, b) => a.id - b.id)
}

export function relayTurnSeconds(room: Pick<Room, 'relay_segment_minutes'> | null | undefined): number {
  return (room?.relay_segment_minutes || DEFAULT_RELAY_MINUTES) * 60
}

/** Fractional seconds since the start (0 without a start). */
export function preciseElapsed(startedAt: string | null | undefined, now: number): number {
  const start = timeOf(startedAt)
  return start === null ? 0 : Math.max(0, (now - start) / 1000)
}

/** The writer whose turn it is by the clock, for a started relay room. */
export function computedRelayWriter<T extends Pick<RoomMember, 'id'>>(
  room: Pick<Room, 'mode' | 'started_at' | 'relay_segment_minutes'> | null | undefined,
  members: readonly T[],
  now: number,
): T | null {
  if (!room || room.mode !== 'relay' || !room.started_at || members.length === 0) return null
  const order = relayOrder(members)
  const index = Math.floor(preciseElapsed(room.started_at, now) / relayTurnSeconds(room))
  return order[index % order.length]
}

/** The writer after `currentUserId` in the relay order, wrapping to the first. */
export function nextRelayWriter<T extends Pick<RoomMember, 'id' | 'user_id'>>(members: readonly T[], currentUserId: number): T | null {
  const order = relayOrder(members)
  if (order.length === 0) return null
  const at = order.findIndex((m) => m.user_id === currentUserId)
  return order[(at + 1) % order.length]
}

export function relayTurnRemaining(room: Pick<Room, 'started_at' | 'relay_segment_minutes'> | null | undefined, now: number): number {
  const T = relayTurnSeconds(room)
  return Math.max(0, Math.ceil(T - (preciseElapsed(room?.started_at, now) % T)))
}

// ---- start countdown ----

export function countdownValue(startsAt: number, now: number): number {
  return Math.max(0, Math.ceil((startsAt - now) / 1000))
}

// ---- invite ----

/** The invite text; its third line is what the shell's clipboard detection picks up. */
export function buildInviteText(ownName: string | null | undefined, room: Pick<Room, 'name' | 'room_code'>): string {
  return [
    `${ownName || '一位作家'} 邀请你在「墨巢」一起冲一段码字！`,
    `房间：${room.name}`,
    `口令：${room.room_code}`,
    '复制这段话，打开墨巢会自动加入。',
  ].join('\n')
}

// ---- display helpers ----

/** What an avatar shows without a picture: the first character of the name, "?" when empty. */
export function initialOf(name: string | null | undefined): string {
  return Array.from(name ?? '')[0] ?? '?'
}

export function emptySlots(maxMembers: number | null | undefined, memberCount: number): number {
  return Math.min(MAX_EMPTY_SLOTS, Math.max(0, (maxMembers ?? 0) - memberCount))
}

export interface FallingEmoji {
  id: number
  emoji: string
  /** Per cent of the width. */
  left: number
  /** Seconds. */
  duration: number
}

let emojiSeq = 0

/** `count` falling emojis at random positions in [0, maxLeft] % falling for [minDuration, maxDuration] s. */
export function makeEmojiRain(
  count: number,
  maxLeft: number,
  minDuration: number,
  maxDuration: number,
  random: () => number = Math.random,
): FallingEmoji[] {
  return Array.from({ length: count }, () => ({
    id: ++emojiSeq,
    emoji: CHEER_EMOJIS[Math.floor(random() * CHEER_EMOJIS.length) % CHEER_EMOJIS.length],
    left: random() * maxLeft,
    duration: minDuration + random() * (maxDuration - minDuration),
  }))
}

export const MEDALS = ['🥇', '🥈', '🥉'] as const
export const PLACE_CLASSES = ['gold', 'silver', 'bronze'] as const

/**
 * The medal place (0, 1, 2) of the member at ranking index `index`, or null: a member marked suspect or confirmed
 * takes no medal, whatever their count.
 */
export function medalPlace(cheatStatus: string | null | undefined, index: number): number | null {
  if (cheatStatus === 'suspect' || cheatStatus === 'confirmed') return null
  return index >= 0 && index < MEDALS.length ? index : null
}

/** The place class of a ranking row ('gold', 'silver', 'bronze' or ''), following `medalPlace`. */
export function placeClass(cheatStatus: string | null | undefined, index: number): string {
  const place = medalPlace(cheatStatus, index)
  return place === null ? '' : PLACE_CLASSES[place]
}

/** The cheat flag every ranking view shows next to a name, or null for a clean member. */
export function cheatFlag(cheatStatus: string | null | undefined): { text: string; title: string; out: boolean } | null {
  if (cheatStatus === 'suspect') return { text: '⚠ 嫌疑', title: '疑似刷分', out: false }
  if (cheatStatus === 'confirmed') return { text: '✕ 已剔除', title: '刷分已确认', out: true }
  return null
}
