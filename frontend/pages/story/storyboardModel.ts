// Rules of the storyboard page that hold no view state: when a storyboard is busy, what a finished poll announces,
// labels and counts of the job buttons, the shot frame, the check badge, the character panel's next step and the
// quick character form's payload. The page and its cards only render what these return.
import type { AuditReport, Shot, Storyboard, StoryboardCharacter } from '@/api/storyboards'

export type ToastKind = 'success' | 'warning' | 'error' | 'info'
export interface Announcement {
  kind: ToastKind
  text: string
  duration?: number
}

/** A storyboard with any job running: writing or drawing, voices, composing, checking, or a shot clip. */
export function isBusy(sb: Storyboard | null | undefined): boolean {
  if (!sb) return false
  if (sb.status === 'pending' || sb.status === 'generating' || sb.status === 'rendering') return true
  if (sb.audio_status === 'rendering' || sb.compose_status === 'rendering' || sb.consistency_status === 'auditing')
    return true
  return (sb.shots ?? []).some((s) => s.video_status === 'rendering')
}

/** k: shots without a picture. */
export function missingPictures(sb: Storyboard | null | undefined): number {
  return (sb?.shots ?? []).filter((s) => !s.image_url).length
}

/** m: lines without a voice (dialogue and narration counted separately). */
export function pendingVoices(sb: Storyboard | null | undefined): number {
  let m = 0
  for (const s of sb?.shots ?? []) {
    if (s.dialogue && !s.dialogue_audio_url) m++
    if (s.narration && !s.narration_audio_url) m++
  }
  return m
}

/** Lines whose last voicing failed (dialogue and narration counted separately). */
export function failedVoices(sb: Storyboard | null | undefined): number {
  let f = 0
  for (const s of sb?.shots ?? []) {
    if (s.dialogue && !s.dialogue_audio_url && s.dialogue_audio_status === 'failed') f++
    if (s.narration && !s.narration_audio_url && s.narration_audio_status === 'failed') f++
  }
  return f
}

/** Lines with a voice. */
function voicedLines(sb: Storyboard): number {
  let v = 0
  for (const s of sb.shots ?? []) {
    if (s.dialogue && s.dialogue_audio_url) v++
    if (s.narration && s.narration_audio_url) v++
  }
  return v
}

/** What the poll that finds nothing busy announces, comparing with the previous poll's copy. */
export function announcements(prev: Storyboard | null | undefined, next: Storyboard): Announcement[] {
  if (isBusy(next)) return []
  const out: Announcement[] = []
  if (next.status === 'shots_ready' && prev?.status !== 'shots_ready')
    out.push({ kind: 'success', text: `分镜完成，共 ${next.shots?.length ?? 0} 个镜头` })
  if (next.status === 'images_ready' && prev?.status === 'rendering') {
    const k = missingPictures(next)
    if (k === 0) out.push({ kind: 'success', text: '全部镜头出图完成' })
    // A spent quota is said as such: "补出缺图" would only fail again today.
    else if (next.images_error) out.push({ kind: 'warning', text: `出图完成，${k} 个镜头没有出图：${next.images_error}` })
    else out.push({ kind: 'warning', text: `出图完成，${k} 个镜头失败，可点「补出缺图」` })
  }
  if (prev?.audio_status === 'rendering' && next.audio_status === 'done') {
    const f = failedVoices(next)
    if (f === 0) out.push({ kind: 'success', text: '配音完成，点台词/旁白旁的播放按钮试听' })
    else if (voicedLines(next) === 0) out.push({ kind: 'error', text: `配音失败：${f} 条台词/旁白都没有生成，可点「生成配音」重试` })
    else out.push({ kind: 'warning', text: `配音完成，${f} 条失败，可点「生成配音」重试` })
  }
  if (prev?.compose_status === 'rendering' && next.compose_status === 'done')
    out.push({ kind: 'success', text: '漫剧成片合成完成，页面顶部可播放和下载' })
  if (prev?.compose_status === 'rendering' && next.compose_status === 'failed')
    out.push({ kind: 'error', text: '成片合成失败，可点「合成漫剧」重试' })
  if (prev?.consistency_status === 'auditing' && next.consistency_status === 'done') {
    const count = (st: string) => (next.shots ?? []).filter((s) => s.audit_status === st).length
    const p = count('pass')
    const r = count('repaired')
    const f = count('fail')
    let text = `一致性审计完成：${p} 个一致`
    if (r > 0) text += `，自动修复 ${r} 个`
    if (f > 0) text += `，${f} 个需人工处理（见红色角标）`
    out.push({ kind: 'success', text, duration: 8000 })
  }
  return out
}

/** "{m} 分 {s} 秒" from one minute on, else "{total} 秒". */
export function formatDuration(total: number): string {
  if (total >= 60) return `${Math.floor(total / 60)} 分 ${total % 60} 秒`
  return `${total} 秒`
}

/** The composing pill: "合成中", with the share done ("合成中 37%") once the service reports one. */
export function composeLabel(sb: Pick<Storyboard, 'compose_progress'>): string {
  const p = sb.compose_progress
  if (typeof p !== 'number' || !Number.isFinite(p)) return '合成中'
  return `合成中 ${Math.min(100, Math.max(0, Math.floor(p)))}%`
}

export function totalDuration(sb: Storyboard | null | undefined): number {
  return (sb?.shots ?? []).reduce((sum, s) => sum + (Number(s.duration_sec) || 0), 0)
}

/** Shots are shown for these statuses when there is at least one. */
export function showsShots(sb: Storyboard | null | undefined): boolean {
  return !!sb && ['shots_ready', 'rendering', 'images_ready'].includes(sb.status) && (sb.shots?.length ?? 0) > 0
}

export interface JobButtons {
  images: { show: boolean; label: string }
  voices: { show: boolean; tooltip: string }
  compose: { show: boolean; label: string }
  audit: { show: boolean }
}

export function jobButtons(sb: Storyboard): JobButtons {
  const shots = sb.shots ?? []
  const k = missingPictures(sb)
  const drawn = shots.length - k
  const m = pendingVoices(sb)
  return {
    images: { show: sb.status !== 'rendering' && k > 0, label: drawn > 0 ? `补出缺图（${k}）` : '生成分镜图' },
    voices: {
      show: sb.audio_status !== 'rendering' && m > 0,
      tooltip: `给 ${m} 条台词/旁白配音（旁白男声 · 台词女声）`,
    },
    compose: { show: drawn > 0 && sb.compose_status !== 'rendering', label: sb.output_video_url ? '重新合成' : '合成漫剧' },
    audit: { show: drawn > 0 && sb.consistency_status !== 'auditing' },
  }
}

export function drawnCount(sb: Storyboard): number {
  return (sb.shots ?? []).length - missingPictures(sb)
}

export type FrameState =
  | { kind: 'video' }
  | { kind: 'image'; clip: 'rendering' | 'retry' | 'animate' }
  | { kind: 'drawing' }
  | { kind: 'failed' }
  | { kind: 'queued' }
  | { kind: 'waiting' }

/** What a shot's frame shows, in order of precedence. */
export function frameState(shot: Shot, storyboardStatus: string): FrameState {
  if (shot.video_url) return { kind: 'video' }
  if (shot.image_url)
    return {
      kind: 'image',
      clip: shot.video_status === 'rendering' ? 'rendering' : shot.video_status === 'failed' ? 'retry' : 'animate',
    }
  if (shot.status === 'rendering') return { kind: 'drawing' }
  if (shot.status === 'failed') return { kind: 'failed' }
  if (storyboardStatus === 'rendering') return { kind: 'queued' }
  return { kind: 'waiting' }
}

export const FRAME_TEXT: Record<string, string> = {
  drawing: '绘制中…',
  failed: '出图失败 · 可补出',
  queued: '排队中',
  waiting: '待出图',
}

export const AUDIT_LABELS: Record<string, string> = {
  auditing: '质检中',
  pass: '一致',
  repaired: '已修复',
  fail: '需人工',
}

function allIssues(report: AuditReport): string[] {
  return (report.verdicts ?? []).flatMap((v) => v.issues ?? [])
}

/** Whether the check badge shows: a status is set and it is not `skipped`. */
export function showsBadge(shot: Shot): boolean {
  return !!shot.audit_status && shot.audit_status !== 'skipped'
}

export function badgeTooltip(shot: Shot): string {
  const report = shot.audit_report
  if (!report) return '一致性审计'
  const issues = allIssues(report)
  if (shot.audit_status === 'repaired') return '已自动修复：' + (issues.length ? issues.join('；') : '服饰/发型偏差')
  if (shot.audit_status === 'fail') {
    const recheck = Object.entries(report.recheck ?? {})
    if (recheck.length) return '自动修复未通过，建议手动重抽：' + recheck.map(([k, v]) => `${k}: ${v.join('、')}`).join('；')
    return '自动修复未通过，建议手动重抽：' + issues.join('；')
  }
  return issues.length ? issues.join('；') : '服装/发型/配饰与设定一致'
}

/** The scene chip: "{key} · {name}" ("场景" without an entry) with the base as tooltip. */
export function sceneChip(sb: Storyboard, key: string): { text: string; tooltip: string } {
  const scene = sb.scenes?.[key]
  return { text: `${key} · ${scene?.name || '场景'}`, tooltip: scene?.base ?? '' }
}

// --- Characters -------------------------------------------------------------------------------------------------

export function allCharactersReady(chars: StoryboardCharacter[]): boolean {
  return chars.length > 0 && chars.every((c) => c.setting_id != null && c.has_face && c.has_turnaround)
}

export type NextAction = { kind: 'running'; label: string } | { kind: 'portrait' } | { kind: 'turnaround' } | { kind: 'done' } | { kind: 'none' }

/** A character's next step in the panel, given the label of its running job (if any). */
export function nextAction(c: StoryboardCharacter, running?: string): NextAction {
  if (running) return { kind: 'running', label: running }
  if (c.setting_id == null) return { kind: 'none' }
  if (!c.has_face) return { kind: 'portrait' }
  if (!c.has_turnaround) return { kind: 'turnaround' }
  return { kind: 'done' }
}

export interface QuickForm {
  name: string
  gender: '男' | '女' | '未知'
  aliases: string[]
  appearance: string
  summary: string
}

/** The fields a quick form saves; `storyboardName` is kept as an alias when the writer renamed the character. */
export function quickFormPayload(form: QuickForm, storyboardName: string, creating: boolean) {
  const name = form.name.trim()
  const aliases = [...form.aliases]
  if (storyboardName && name !== storyboardName && !aliases.includes(storyboardName)) aliases.push(storyboardName)
  const meta: Record<string, string> = {}
  if (form.appearance.trim()) meta['外貌'] = form.appearance.trim()
  if (form.gender !== '未知') meta['性别'] = form.gender
  const summary = form.summary.trim()
  return {
    name,
    aliases,
    ...(summary ? { summary } : {}),
    meta,
    ...(creating ? { type: 'character', importance: 3 } : {}),
  }
}

// --- Polling ----------------------------------------------------------------------------------------------------

/**
 * One polling loop at a time: every `interval` ms `load` runs (never two at once); starting again replaces the loop,
 * and a session number makes an answer of a replaced loop count for nothing. `onResult` gets each copy and returns
 * true to stop.
 */
export class Poller<T> {
  private timer: ReturnType<typeof setTimeout> | null = null
  private session = 0

  constructor(private readonly interval: number) {}

  start(load: () => Promise<T>, onResult: (value: T) => boolean): void {
    this.stop()
    const session = ++this.session
    const tick = async () => {
      this.timer = null
      let stop = false
      try {
        const value = await load()
        if (session !== this.session) return
        stop = onResult(value)
      } catch {
        if (session !== this.session) return
      }
      if (!stop && session === this.session) this.timer = setTimeout(tick, this.interval)
    }
    this.timer = setTimeout(tick, this.interval)
  }

  stop(): void {
    this.session++
    if (this.timer) clearTimeout(this.timer)
    this.timer = null
  }

  get running(): boolean {
    return this.timer !== null
  }
}
