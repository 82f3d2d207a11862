// `SprintStore` (`sprint`): the main window's record of the running sprint and the one owner of a room's live
// state. It follows one room's channel (room, members, cheers), counts the characters the writer adds in the editor
// while the room is `active`, reports the count every 5 seconds, and opens and closes the mini-window when the room
// starts and ends — whichever page of the main window the writer is on. Pages read from it and never touch the
// channel themselves.
import { computed, ref, watch } from 'vue'
import { defineStore } from 'pinia'
// One counting rule for every count in the app; re-exported for the sprint's tests.
import { countNonWhitespace, isWhitespaceCode } from '@/shared/textCount'
export { countNonWhitespace, isWhitespaceCode }
import {
  applyMemberEvent,
  getRoom,
  reportRoomWords,
  type CheatStatus,
  type Cheer,
  type Room,
  type RoomChannelEvents,
  type RoomMember,
} from '@/api/rooms'
import { errorText, serviceMessage } from '@/core/http'
import { toast } from '@/core/feedback'
import { host } from '@/core/host'
import { useAuthStore } from '@/core/session'
import { openRoomChannel, REALTIME_WARNING, type RoomEventName } from './roomChannel'

export const REPORT_INTERVAL_MS = 5000
export const MAX_CHEERS = 30
export const TEXT_SAMPLE_LENGTH = 300

/**
 * The last `limit` code units of the text with whitespace removed, without starting on the second half of a
 * surrogate pair (a lone half would not survive as JSON on the service side).
 */
export function tailWithoutWhitespace(text: string, limit = TEXT_SAMPLE_LENGTH): string {
  const units: number[] = []
  for (let i = text.length - 1; i >= 0 && units.length < limit; i--) {
    const c = text.charCodeAt(i)
    if (!isWhitespaceCode(c)) units.push(c)
  }
  units.reverse()
  let start = 0
  if (units.length > 0 && units[0] >= 0xdc00 && units[0] <= 0xdfff) start = 1
  let out = ''
  for (let i = start; i < units.length; i += 4096) out += String.fromCharCode(...units.slice(i, Math.min(units.length, i + 4096)))
  return out
}

// Prefix and suffix matching compare growing chunks natively and only fall back to single code units at the
// first difference, so an edit in a long chapter costs far less than a pass over every character.
const MIN_CHUNK = 32

function commonPrefixLength(a: string, b: string, max: number): number {
  let i = 0
  let step = MIN_CHUNK
  while (step >= MIN_CHUNK) {
    if (i + step <= max && a.substring(i, i + step) === b.substring(i, i + step)) {
      i += step
      step *= 2
    } else {
      step >>= 1
    }
  }
  while (i < max && a.charCodeAt(i) === b.charCodeAt(i)) i++
  return i
}

function commonSuffixLength(a: string, b: string, max: number): number {
  const al = a.length
  const bl = b.length
  let i = 0
  let step = MIN_CHUNK
  while (step >= MIN_CHUNK) {
    if (i + step <= max && a.substring(al - i - step, al - i) === b.substring(bl - i - step, bl - i)) {
      i += step
      step *= 2
    } else {
      step >>= 1
    }
  }
  while (i < max && a.charCodeAt(al - 1 - i) === b.charCodeAt(bl - 1 - i)) i++
  return i
}

/** Last text seen for one key and its non-whitespace length. */
export interface TextBaseline {
  text: string
  length: number
}

/** Non-whitespace length of `text`, derived from the previous text of the same key through the changed span. */
export function measureText(text: string, previous?: TextBaseline): number {
  if (!previous) return countNonWhitespace(text)
  const old = previous.text
  if (old === text) return previous.length
  const shorter = Math.min(old.length, text.length)
  const prefix = commonPrefixLength(old, text, shorter)
  const suffix = commonSuffixLength(old, text, shorter - prefix)
  return (
    previous.length -
    countNonWhitespace(old, prefix, old.length - suffix) +
    countNonWhitespace(text, prefix, text.length - suffix)
  )
}

function timeHHMM(): string {
  return new Date().toTimeString().slice(0, 5)
}

/** A cheer as the store keeps it: numbered so lists can key it. */
export interface SprintCheer extends Cheer {
  seq: number
  to_user_id: number | null
}

/** Hears every event of the followed room after the store applied it; `before` is the member list before it. */
export type RoomEventListener = <E extends RoomEventName>(
  event: E,
  payload: RoomChannelEvents[E],
  before: RoomMember[],
) => void

export const useSprintStore = defineStore('sprint', () => {
  const room = ref<Room | null>(null)
  const members = ref<RoomMember[]>([])
  const cheers = ref<SprintCheer[]>([])
  const wordsStart = ref(0)
  const wordsCurrent = ref(0)
  const myCheatScore = ref(0)
  const myCheatStatus = ref<CheatStatus>('clean')
  const lastSyncStatus = ref('')
  /** Set when the room's live channel could not be set up (refused authorisation, no connection). */
  const realtimeWarning = ref('')
  const isActiveSprint = computed(() => room.value?.status === 'active')

  // Plain (non-reactive) bookkeeping: touched on every keystroke, never drawn.
  let myUserId = 0
  let activeRoomId: number | null = null
  let releaseChannel: (() => void) | null = null
  let reportTimer: ReturnType<typeof setInterval> | null = null
  const baselines = new Map<string, TextBaseline>()
  const eventListeners = new Set<RoomEventListener>()
  let textSample = ''
  let cheerSeq = 0
  // Bumped on every (de)activation so that answers meant for an earlier room are dropped.
  let session = 0

  function memberOf(userId: number): RoomMember | undefined {
    return members.value.find((m) => m.user_id === userId)
  }

  /** Counters and cheat state back to zero; `forgetTexts` also drops the baselines (leaving the room). */
  function resetCounters(forgetTexts: boolean): void {
    wordsStart.value = 0
    wordsCurrent.value = 0
    myCheatScore.value = 0
    myCheatStatus.value = 'clean'
    if (forgetTexts) baselines.clear()
    textSample = ''
  }

  /** Reports the current full text of one editable text (key `editor:{chapterId}`); cheap, never throws. */
  function bumpFromText(key: string, text: string): void {
    const value = typeof text === 'string' ? text : String(text ?? '')
    const previous = baselines.get(key)
    const length = measureText(value, previous)
    baselines.set(key, { text: value, length })
    // Outside the sprint, and for the first text of a key, the length only becomes the baseline.
    if (!isActiveSprint.value || !previous) return
    const delta = length - previous.length
    if (delta !== 0) wordsCurrent.value = Math.max(0, wordsCurrent.value + delta)
    if (delta > 0) textSample = tailWithoutWhitespace(value)
  }

  function spawnOverlay(roomId: number, announce: boolean): void {
    const asked = host.spawnOverlay(roomId)
    if (!announce) {
      asked.catch(() => undefined)
      return
    }
    asked
      .then(() => toast.success('已发车 · 悬浮小窗在屏幕左上角'))
      .catch((err) => toast.warning(`小窗未启动：${errorText(err)}`))
  }

  function stopReporting(): void {
    if (reportTimer !== null) {
      clearInterval(reportTimer)
      reportTimer = null
    }
  }

  function closeChannel(): void {
    const release = releaseChannel
    releaseChannel = null
    release?.()
  }

  /**
   * The room is over (its `room.ended` event, or the host ended it from this window): the store stops reporting,
   * lets go of the channel and hides the mini-window, and keeps the ended room for the pages that still show it.
   */
  function finish(): void {
    const wasOpen = room.value !== null && room.value.status !== 'ended'
    if (room.value) room.value = { ...room.value, status: 'ended' }
    stopReporting()
    closeChannel()
    if (wasOpen) host.closeOverlay().catch(() => undefined)
  }

  // Member-list effects are shared with the mini-window; the store adds its own state on top.
  const ownEffects: { [E in keyof RoomChannelEvents]?: (payload: RoomChannelEvents[E]) => void } = {
    'room.started': (e) => {
      if (room.value) room.value = { ...room.value, status: 'active', started_at: e?.started_at ?? room.value.started_at }
      // The baselines stay: they already hold the texts as they were at the start (text typed before it updated
      // them without counting). Dropping them would swallow the first keystroke in an editor that is already open.
      resetCounters(false)
      if (activeRoomId !== null) spawnOverlay(activeRoomId, true)
    },
    'room.ended': () => finish(),
    'words.updated': (e) => {
      if (!e) return
      // A count from the service means the member is reporting: that is their freshest sign of life.
      const seen = new Date().toISOString()
      members.value = members.value.map((m) => (m.user_id === e.user_id ? { ...m, last_heartbeat_at: seen } : m))
    },
    'cheat.flagged': (e) => {
      if (e && e.user_id === myUserId) {
        myCheatScore.value = e.cheat_score
        myCheatStatus.value = e.status ?? 'clean'
      }
    },
    'cheer.sent': (e) => {
      if (!e) return
      const cheer: SprintCheer = { seq: ++cheerSeq, from_name: e.from_name, to_user_id: e.to_user_id ?? null, message: e.message }
      cheers.value = [cheer, ...cheers.value].slice(0, MAX_CHEERS)
    },
  }

  function handle<E extends keyof RoomChannelEvents>(event: E, payload: RoomChannelEvents[E]): void {
    const before = members.value
    const next = applyMemberEvent(before, event, payload)
    if (next !== before) members.value = next
    ownEffects[event]?.(payload)
    for (const listener of [...eventListeners]) {
      try {
        listener(event, payload, before)
      } catch (error) {
        console.error('[sprint] room event listener failed', error)
      }
    }
  }

  /** Applies a change this window already knows (an own ready mark, the own join) as if the channel had sent it. */
  function applyLocal<E extends keyof RoomChannelEvents>(event: E, payload: RoomChannelEvents[E]): void {
    const next = applyMemberEvent(members.value, event, payload)
    if (next !== members.value) members.value = next
  }

  /** Merges fields the service answered for the followed room (a new schedule, the joined room). */
  function patchRoom(patch: Partial<Room>): void {
    if (room.value) room.value = { ...room.value, ...patch }
  }

  /** Lets a page hear the room's events (countdowns, cheers) while it is shown; returns the remover. */
  function onRoomEvent(listener: RoomEventListener): () => void {
    eventListeners.add(listener)
    return () => eventListeners.delete(listener)
  }

  function subscribe(roomId: number): void {
    const mine = session
    releaseChannel = openRoomChannel(roomId, {
      onEvent: (event, payload) => {
        if (mine === session) handle(event, payload)
      },
      onError: () => {
        if (mine !== session || realtimeWarning.value) return
        realtimeWarning.value = REALTIME_WARNING
        toast.warning(REALTIME_WARNING)
      },
    })
  }

  async function report(): Promise<void> {
    const roomId = activeRoomId
    if (roomId === null || !isActiveSprint.value) return
    const mine = session
    try {
      const res = await reportRoomWords(roomId, wordsCurrent.value, textSample || undefined)
      if (mine !== session) return
      if (memberOf(myUserId)) {
        const patch = {
          words_current: res.words_current,
          words_delta: res.words_delta,
          cheat_score: res.cheat_score,
          cheat_status: res.cheat_status,
        }
        members.value = members.value.map((m) => (m.user_id === myUserId ? { ...m, ...patch } : m))
      }
      myCheatScore.value = res.cheat_score ?? 0
      myCheatStatus.value = res.cheat_status ?? 'clean'
      lastSyncStatus.value = `已同步 · ${timeHHMM()}`
    } catch (error) {
      if (mine !== session) return
      const message = serviceMessage(error)
      lastSyncStatus.value = message ? `同步失败 · ${message}` : '同步失败 …'
    }
  }

  function startReporting(): void {
    stopReporting()
    reportTimer = setInterval(() => void report(), REPORT_INTERVAL_MS)
  }

  function adopt(data: { room: Room | null; members: RoomMember[] }): void {
    room.value = data.room
    members.value = data.members
  }

  /**
   * Follows a room for the given own user id; for the room already followed it only refreshes room and members.
   * `known` is the room as the caller just fetched it (saves a second fetch). A running room asks for the
   * mini-window; an ended room is shown but not followed.
   */
  async function activate(roomId: number, userId: number, known?: { room: Room | null; members: RoomMember[] }): Promise<void> {
    if (activeRoomId === roomId) {
      const mine = session
      try {
        const data = known?.room ? known : await getRoom(roomId)
        if (mine !== session || !data.room) return
        const endedNow = data.room.status === 'ended' && room.value?.status !== 'ended'
        if (endedNow) finish()
        adopt(data)
        if (data.room.status === 'active') spawnOverlay(roomId, false)
      } catch {
        /* keep the room as it was */
      }
      return
    }
    deactivate()
    const mine = session
    activeRoomId = roomId
    myUserId = userId
    try {
      const data = known?.room ? known : await getRoom(roomId)
      if (mine !== session) return
      if (data.room) {
        adopt(data)
        const me = memberOf(userId)
        if (me) {
          wordsStart.value = me.words_start ?? 0
          wordsCurrent.value = Math.max(0, me.words_current ?? 0)
          myCheatScore.value = me.cheat_score ?? 0
          myCheatStatus.value = me.cheat_status ?? 'clean'
        }
      }
    } catch {
      /* without a room the store counts and reports nothing */
    }
    if (mine !== session) return
    if (room.value?.status === 'ended') return
    if (room.value?.status === 'active') spawnOverlay(roomId, false)
    subscribe(roomId)
    startReporting()
  }

  /** Stops following the room: timer off, channel let go, everything back to the initial state. */
  function deactivate(): void {
    session++
    stopReporting()
    closeChannel()
    activeRoomId = null
    room.value = null
    members.value = []
    cheers.value = []
    resetCounters(true)
    lastSyncStatus.value = ''
    realtimeWarning.value = ''
  }

  // A sprint belongs to the writer who joined it: when the session changes hands (sign-out, another account) the
  // store stops following the room, so nothing is reported under the next session and the mini-window goes away.
  const auth = useAuthStore()
  watch(
    () => auth.token,
    (token, previous) => {
      if (token === previous || activeRoomId === null) return
      const open = room.value !== null && room.value.status !== 'ended'
      deactivate()
      if (open) host.closeOverlay().catch(() => undefined)
    },
  )

  return {
    room,
    members,
    cheers,
    wordsStart,
    wordsCurrent,
    myCheatScore,
    myCheatStatus,
    lastSyncStatus,
    realtimeWarning,
    isActiveSprint,
    activate,
    deactivate,
    finish,
    bumpFromText,
    applyLocal,
    patchRoom,
    onRoomEvent,
  }
})

export type SprintStore = ReturnType<typeof useSprintStore>
