// What the mascot says: the tone from the writing context and one line of that tone, changing once a minute.
import { SHORTCUTS } from './shortcuts'

export type MascotTone = 'idle' | 'cheer' | 'joke' | 'tip' | 'target'

export interface MascotContext {
  targetReached?: boolean
  minutesIdle?: number
  wordsPerMinute?: number
  wordsToday?: number
}

export const MASCOT_LINES: Record<MascotTone, string[]> = {
  idle: ['今天写些什么？', '已经准备好倾听你的故事了', '从最近的一段开始，慢慢来'],
  cheer: ['节奏不错，保持', '这一段写得很顺手', '今天的笔尖很流畅'],
  joke: ['卡住了？要不先去散散步', '有时候离开一会儿，灵感就来了', '空白很正常 — 给它一点时间'],
  tip: [
    `${SHORTCUTS.save} 随时存档，${SHORTCUTS.slash} 让 AI 帮你接一段`,
    '右侧统计面板能看到你今天的字数节奏',
    '试试把章节标题先写下来再填内容',
  ],
  target: ['今日目标达成 ✨', '完成了！该给自己一点奖励', '又一段完整的旅程'],
}

/** The given tone, or one derived from the context. */
export function resolveTone(tone: string | undefined, context: MascotContext | undefined): string {
  if (tone) return tone
  const c = context ?? {}
  if (c.targetReached) return 'target'
  if ((c.minutesIdle ?? 0) > 5) return 'joke'
  if ((c.wordsPerMinute ?? 0) > 30) return 'cheer'
  if (c.wordsToday === 0) return 'idle'
  return 'tip'
}

/** One line of the tone's list, picked by whole minutes since the epoch; unknown tones speak as `idle`. */
export function mascotLine(tone: string, nowMs: number = Date.now()): string {
  const lines = (MASCOT_LINES as Record<string, string[] | undefined>)[tone] ?? MASCOT_LINES.idle
  const minute = Math.floor(nowMs / 60000)
  return lines[minute % lines.length]
}
