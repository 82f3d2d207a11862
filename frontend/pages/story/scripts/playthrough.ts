// The playthrough engine: plays a script's scenes the way a player meets them, evaluating choice conditions and
// applying choice effects on its own variables. Pure state changes, so the rules are checked without a browser.
import type { Beat, ChoiceOption, KvObject, KvValue, Scene, Script } from '@/api/scripts'
import { ownValue, setOwn } from './scriptKv'

/** "快进到选择" stops after this many steps, so beats that jump to each other cannot hang the page. */
export const FAST_FORWARD_CAP = 200

export interface HeadingEntry {
  kind: 'heading'
  title: string
  meta: string
}

export type TranscriptEntry =
  | HeadingEntry
  | { kind: 'narration'; text: string }
  | { kind: 'line'; speaker: string; text: string }
  | { kind: 'marker'; text: string }
  | { kind: 'picked'; text: string; summary: string }
  | { kind: 'end'; text: string }

export interface PendingOption {
  text: string
  pass: boolean
  /** Empty when the option has no condition. */
  condition: string
}

export interface PendingChoice {
  prompt: string
  options: PendingOption[]
}

export interface PlayState {
  scenes: Scene[]
  sceneIndex: number
  position: number
  transcript: TranscriptEntry[]
  pending: PendingChoice | null
  ended: boolean
  vars: Record<string, KvValue>
}

export const END_TEXT = '— 本场结束 —'

const TIME_SLOTS: Record<string, string> = { morning: '早', noon: '午', evening: '黄昏', night: '夜' }

const COMPARISON = /^(>=|<=|!=|>|<)\s*(-?\d+(?:\.\d+)?)$/
const SIGNED = /^[+-]\d+(?:\.\d+)?$/

/** A value taken as a number: 0 when it is not one. */
function asNumber(value: KvValue | undefined): number {
  if (typeof value === 'number') return Number.isFinite(value) ? value : 0
  if (typeof value === 'boolean') return value ? 1 : 0
  const text = (value ?? '').trim()
  if (text === '') return 0
  const n = Number(text)
  return Number.isFinite(n) ? n : 0
}

/** The number a value spells, or null when it spells none. */
function strictNumber(value: KvValue): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null
  if (typeof value !== 'string' || value.trim() === '') return null
  const n = Number(value)
  return Number.isFinite(n) ? n : null
}

function holds(current: KvValue, expected: string): boolean {
  const comparison = COMPARISON.exec(expected)
  if (comparison) {
    const have = asNumber(current)
    const want = Number(comparison[2])
    switch (comparison[1]) {
      case '>=':
        return have >= want
      case '<=':
        return have <= want
      case '!=':
        return have !== want
      case '>':
        return have > want
      default:
        return have < want
    }
  }
  if (expected === 'true' || expected === 'false') return Boolean(current) === (expected === 'true')
  if (String(current) === expected) return true
  const a = strictNumber(current)
  const b = strictNumber(expected)
  return a !== null && b !== null && a === b
}

/** Whether a condition object passes on the variables, and its text ("affection.lin>=2 & flags.met=true"). */
export function evaluateCondition(
  condition: KvObject | undefined | null,
  vars: Record<string, KvValue>,
): { pass: boolean; text: string } {
  const entries = condition && typeof condition === 'object' ? Object.entries(condition) : []
  let pass = true
  const parts: string[] = []
  for (const [key, value] of entries) {
    const expected = String(value)
    if (!holds(ownValue(vars, key) ?? 0, expected)) pass = false
    parts.push(/^[><!]/.test(expected) ? `${key}${expected}` : `${key}=${expected}`)
  }
  return { pass, text: parts.join(' & ') }
}

/** Applies an effect object to the variables in place; the summary of what changed ("affection.lin+1 → 2"). */
export function applyEffects(effects: KvObject | undefined | null, vars: Record<string, KvValue>): string {
  const entries = effects && typeof effects === 'object' ? Object.entries(effects) : []
  const parts: string[] = []
  for (const [key, value] of entries) {
    const text = String(value)
    if (SIGNED.test(text)) {
      const next = asNumber(ownValue(vars, key)) + Number(text)
      setOwn(vars, key, next)
      parts.push(`${key}${text} → ${next}`)
      continue
    }
    setOwn(vars, key, text === 'true' || text === 'false' ? text === 'true' : (strictNumber(text) ?? text))
    parts.push(`${key}=${text}`)
  }
  return parts.join('，')
}

/** The heading entry of a scene: its title, and location, time slot and mood joined by " · ". */
export function sceneHeading(scene: Scene): HeadingEntry {
  const slot = scene.time_slot ? (TIME_SLOTS[scene.time_slot] ?? scene.time_slot) : ''
  const meta = [scene.location ?? '', slot, scene.mood ?? ''].filter((part) => part !== '').join(' · ')
  return { kind: 'heading', title: scene.title ?? '', meta }
}

/** The scenes of all acts in order. */
export function scenesOf(script: Pick<Script, 'acts'>): Scene[] {
  return (script.acts ?? []).flatMap((act) => act.scenes ?? [])
}

function beatsOf(state: PlayState): Beat[] {
  return state.scenes[state.sceneIndex]?.beats ?? []
}

function endScene(state: PlayState) {
  state.transcript.push({ kind: 'end', text: END_TEXT })
  state.ended = true
}

/** Moves to the beat with the given id in the scene; ends the scene on `end` or an id the scene does not hold. */
function jumpTo(state: PlayState, next: unknown) {
  const target =
    next === 'end' || next === undefined || next === null || next === ''
      ? -1
      : beatsOf(state).findIndex((b) => b.id !== null && b.id !== undefined && String(b.id) === String(next))
  if (target < 0) endScene(state)
  else state.position = target
}

/** Starts over in the current scene: empty transcript and variables, the scene heading. */
export function replay(state: PlayState) {
  state.transcript = []
  state.vars = {}
  state.position = 0
  state.ended = false
  state.pending = null
  const scene = state.scenes[state.sceneIndex]
  if (scene) state.transcript.push(sceneHeading(scene))
}

/** A playthrough starting at the given scene (else the first). */
export function startPlaythrough(script: Pick<Script, 'acts'>, sceneId?: number | null): PlayState {
  const scenes = scenesOf(script)
  const index = scenes.findIndex((s) => s.id === sceneId)
  const state: PlayState = {
    scenes,
    sceneIndex: index >= 0 ? index : 0,
    position: 0,
    transcript: [],
    pending: null,
    ended: false,
    vars: {},
  }
  replay(state)
  return state
}

/** "继续": plays the beat at the position; nothing while a choice is pending or the scene has ended. */
export function step(state: PlayState) {
  if (state.pending || state.ended || !state.scenes[state.sceneIndex]) return
  const beat = beatsOf(state)[state.position]
  if (!beat) {
    endScene(state)
    return
  }
  const payload = beat.payload ?? {}
  if (beat.beat_type === 'choice') {
    const options: ChoiceOption[] = Array.isArray(payload.options) ? payload.options : []
    state.pending = {
      prompt: beat.text ? beat.text : '（选择）',
      options: options.map((option) => {
        const { pass, text } = evaluateCondition(option.if, state.vars)
        return { text: option.text ?? '', pass, condition: text }
      }),
    }
    return
  }
  const text = beat.text ?? ''
  if (beat.beat_type === 'narration') state.transcript.push({ kind: 'narration', text })
  else if (beat.beat_type === 'line') state.transcript.push({ kind: 'line', speaker: beat.speaker_name || '?', text })
  else if (beat.beat_type === 'marker')
    state.transcript.push({ kind: 'marker', text: `◈ ${payload.kind || '标记'}：${text}` })
  // Node-level effects are the engine's at run time; the preview applies only what the player chooses.
  const next = payload.next
  if (next !== undefined && next !== null && next !== '') jumpTo(state, next)
  else state.position += 1
}

/** Picks an option of the pending choice; a blocked option or no pending choice changes nothing. */
export function choose(state: PlayState, index: number) {
  const pending = state.pending
  if (!pending || !pending.options[index]?.pass) return
  const beat = beatsOf(state)[state.position]
  const option = (Array.isArray(beat?.payload?.options) ? beat.payload.options : [])[index]
  if (!option) return
  // Checked again on the live variables: the pass flags were taken when the choice came up.
  if (!evaluateCondition(option.if, state.vars).pass) return
  const summary = applyEffects(option.effects, state.vars)
  state.transcript.push({ kind: 'picked', text: `▸ 选择了「${option.text ?? ''}」`, summary })
  state.pending = null
  jumpTo(state, option.next)
}

/** "快进到选择": steps until a choice is pending or the scene ends, at most FAST_FORWARD_CAP steps. */
export function fastForward(state: PlayState): number {
  let steps = 0
  if (!state.scenes[state.sceneIndex]) return steps
  while (steps < FAST_FORWARD_CAP && !state.pending && !state.ended) {
    step(state)
    steps += 1
  }
  return steps
}

export function hasNextScene(state: PlayState): boolean {
  return state.ended && state.sceneIndex + 1 < state.scenes.length
}

/** "下一场": the following scene from its start; the variables carry over. */
export function nextScene(state: PlayState) {
  if (!hasNextScene(state)) return
  state.sceneIndex += 1
  state.position = 0
  state.ended = false
  state.pending = null
  state.transcript.push(sceneHeading(state.scenes[state.sceneIndex]))
}
