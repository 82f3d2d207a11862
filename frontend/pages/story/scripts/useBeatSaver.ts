// Automatic saving of a scene's working beats: one quiet timer, one save in flight, a follow-up save when the list
// changed meanwhile, and stored ids written back by local key, so a beat added during a save is never sent twice.
// A refused save keeps the service's message and, when the service names it, the refused beat, so the writer sees
// what to fix instead of a "待保存…" that never ends.
import { onBeforeUnmount, ref, type Ref } from 'vue'
import type { Beat, BeatSave } from '@/api/scripts'
import { errorText, serviceMessage } from '@/core/http'
import { beatSavePayload, type WorkingBeat } from './scriptBeats'

export type SaveState = 'idle' | 'dirty' | 'saving' | 'saved'

export const SAVE_STATE_TEXT: Record<SaveState, string> = {
  idle: '',
  dirty: '待保存…',
  saving: '保存中…',
  saved: '已保存',
}

/** Why the last save failed: the text to show and the local key of the refused beat, when the service named one. */
export interface SaveFailure {
  message: string
  beatKey: number | null
}

/** The position of the refused beat in the sent list, as the service names it (`index` beside `message`). */
function refusedIndex(error: unknown): number | null {
  const index = (error as { response?: { data?: { index?: unknown } } })?.response?.data?.index
  return typeof index === 'number' && Number.isInteger(index) && index >= 0 ? index : null
}

export interface BeatSaverOptions {
  beats: Ref<WorkingBeat[]>
  sceneId: () => number | null
  save: (sceneId: number, beats: BeatSave[]) => Promise<Beat[]>
  /** After each successful save, with the scene and the stored beats in order. */
  onSaved?: (sceneId: number, stored: Beat[]) => void
  delayMs?: number
}

export function useBeatSaver(options: BeatSaverOptions) {
  const delay = options.delayMs ?? 900
  const state = ref<SaveState>('idle')
  const failure = ref<SaveFailure | null>(null)
  let timer: ReturnType<typeof setTimeout> | null = null
  // Every change bumps `version`; a save that succeeds records the version it sent.
  let version = 0
  let savedVersion = 0
  let running: Promise<boolean> | null = null
  // Bumped by `reset`: a save still running for the scene that was left says nothing about the new one.
  let generation = 0

  function clearTimer() {
    if (timer !== null) clearTimeout(timer)
    timer = null
  }

  /** Marks the working beats changed: state `dirty`, and the single timer starts over. */
  function changed() {
    version += 1
    state.value = 'dirty'
    clearTimer()
    timer = setTimeout(() => {
      timer = null
      void flush()
    }, delay)
  }

  async function saveLoop(): Promise<boolean> {
    while (version !== savedVersion) {
      const scene = options.sceneId()
      if (scene == null) return true
      const sentVersion = version
      const mine = generation
      const sent = options.beats.value.map((b) => ({ key: b.key, beat: beatSavePayload(b) }))
      state.value = 'saving'
      let stored: Beat[]
      try {
        stored = await options.save(
          scene,
          sent.map((s) => s.beat),
        )
      } catch (e) {
        console.error('[BeatFlow] save failed', e)
        if (mine !== generation) return false
        const index = refusedIndex(e)
        failure.value = {
          message: serviceMessage(e) ?? errorText(e),
          beatKey: index !== null ? (sent[index]?.key ?? null) : null,
        }
        state.value = 'dirty'
        return false
      }
      if (mine !== generation) {
        options.onSaved?.(scene, stored)
        return true
      }
      failure.value = null
      // The list may have changed while the save ran: match by key, never by position.
      const byKey = new Map(options.beats.value.map((b) => [b.key, b]))
      sent.forEach((s, i) => {
        const id = stored[i]?.id
        const working = byKey.get(s.key)
        if (working && typeof id === 'number') working.id = id
      })
      savedVersion = sentVersion
      options.onSaved?.(scene, stored)
    }
    state.value = 'saved'
    return true
  }

  /** Saves now when something is unsaved; true when nothing is left unsaved. */
  function flush(): Promise<boolean> {
    clearTimer()
    if (running) return running
    if (version === savedVersion) return Promise.resolve(true)
    running = saveLoop().finally(() => {
      running = null
    })
    return running
  }

  /** Starts over for a newly loaded scene (or after the writer gave up unsaved beats): no timer, nothing unsaved. */
  function reset() {
    clearTimer()
    generation += 1
    version = 0
    savedVersion = 0
    state.value = 'idle'
    failure.value = null
  }

  function hasUnsaved(): boolean {
    return version !== savedVersion
  }

  onBeforeUnmount(clearTimer)

  return { state, failure, changed, flush, reset, hasUnsaved }
}
