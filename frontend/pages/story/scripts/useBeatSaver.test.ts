import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, ref } from 'vue'
import { mount } from '@vue/test-utils'
import type { Beat, BeatSave } from '@/api/scripts'
import { newBeat, type WorkingBeat } from './scriptBeats'
import { useBeatSaver } from './useBeatSaver'

interface Pending {
  sceneId: number
  beats: BeatSave[]
  resolve: (stored: Beat[]) => void
  reject: (e: unknown) => void
}

/** A saver over a working list whose save calls wait until the test answers them. */
function setup() {
  const beats = ref<WorkingBeat[]>([newBeat('narration')])
  const sceneId = ref(1)
  const calls: Pending[] = []
  let nextId = 100
  const saved: Beat[][] = []
  const save = (scene: number, sent: BeatSave[]) =>
    new Promise<Beat[]>((resolve, reject) => calls.push({ sceneId: scene, beats: sent, resolve, reject }))
  let saver!: ReturnType<typeof useBeatSaver>
  const wrapper = mount(
    defineComponent({
      setup() {
        saver = useBeatSaver({ beats, sceneId: () => sceneId.value, save, onSaved: (_s, stored) => saved.push(stored) })
        return () => h('div')
      },
    }),
  )
  /** Answers the oldest pending save as the service would: ids kept, new beats numbered. */
  function answer(index = 0) {
    const call = calls[index]
    call.resolve(call.beats.map((b) => ({ ...b, id: b.id ?? nextId++ })))
  }
  return { beats, sceneId, calls, saver, answer, saved, wrapper }
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('useBeatSaver', () => {
  it('saves once 900 ms after the last change', async () => {
    const t = setup()
    t.saver.changed()
    await vi.advanceTimersByTimeAsync(600)
    t.saver.changed()
    await vi.advanceTimersByTimeAsync(899)
    expect(t.calls).toHaveLength(0)
    expect(t.saver.state.value).toBe('dirty')
    await vi.advanceTimersByTimeAsync(1)
    expect(t.calls).toHaveLength(1)
    expect(t.saver.state.value).toBe('saving')
    t.answer()
    await vi.runAllTimersAsync()
    expect(t.saver.state.value).toBe('saved')
    expect(t.beats.value[0].id).toBe(100)
    expect(t.saved).toHaveLength(1)
  })

  it('edits during a save make one follow-up, and a beat saved once is never sent as new again', async () => {
    const t = setup()
    t.saver.changed()
    await vi.advanceTimersByTimeAsync(900)
    expect(t.calls).toHaveLength(1)
    // While the first save is under way: a beat goes in at the front and the text changes twice.
    t.beats.value.unshift(newBeat('line'))
    t.saver.changed()
    t.beats.value[1].text = '改了'
    t.saver.changed()
    await vi.advanceTimersByTimeAsync(900)
    expect(t.calls).toHaveLength(1) // still one in flight
    t.answer(0)
    await vi.advanceTimersByTimeAsync(0)
    expect(t.calls).toHaveLength(2)
    // The first beat's id went to the beat with its key, now at position 1.
    expect(t.calls[1].beats.map((b) => b.id)).toEqual([null, 100])
    expect(t.calls[1].beats[1].text).toBe('改了')
    t.answer(1)
    await vi.runAllTimersAsync()
    expect(t.calls).toHaveLength(2)
    expect(t.beats.value.map((b) => b.id)).toEqual([101, 100])
    expect(t.saver.state.value).toBe('saved')
  })

  it('a failed save goes back to dirty and the next flush saves again', async () => {
    const t = setup()
    t.saver.changed()
    const first = t.saver.flush()
    t.calls[0].reject(new Error('offline'))
    expect(await first).toBe(false)
    expect(t.saver.state.value).toBe('dirty')
    const again = t.saver.flush()
    expect(t.calls).toHaveLength(2)
    t.answer(1)
    expect(await again).toBe(true)
    expect(t.saver.state.value).toBe('saved')
  })

  it("a refusal keeps the service's message and the refused beat by key, until a save succeeds", async () => {
    /** An axios-like rejection carrying the service's answer. */
    const refusal = (data: unknown) => Object.assign(new Error('Request failed with status code 422'), { response: { status: 422, data } })
    const cases = [
      { what: 'named beat', data: { message: '说话人不是本作品的人物', index: 1 }, message: '说话人不是本作品的人物', beat: 1 },
      { what: 'no position', data: { message: '缺少节拍列表' }, message: '缺少节拍列表', beat: null },
      { what: 'position out of range', data: { message: '节拍格式不正确', index: 7 }, message: '节拍格式不正确', beat: null },
      { what: 'position not a number', data: { message: '节拍格式不正确', index: '1' }, message: '节拍格式不正确', beat: null },
      { what: 'no answer at all', data: undefined, message: '网络连接失败，请检查本地服务是否在运行', beat: null },
    ]
    for (const c of cases) {
      const t = setup()
      t.beats.value.push(newBeat('line'))
      const keys = t.beats.value.map((b) => b.key)
      t.saver.changed()
      const saving = t.saver.flush()
      // A beat inserted in front while the save runs: the failure still names the beat that was refused.
      t.beats.value.unshift(newBeat('note'))
      t.calls[0].reject(c.data === undefined ? Object.assign(new Error('Network Error'), { isAxiosError: true }) : refusal(c.data))
      expect(await saving, c.what).toBe(false)
      expect(t.saver.failure.value, c.what).toEqual({ message: c.message, beatKey: c.beat === null ? null : keys[c.beat] })
      expect(t.saver.state.value, c.what).toBe('dirty')
      expect(t.saver.hasUnsaved(), c.what).toBe(true)
      const again = t.saver.flush()
      t.answer(1)
      expect(await again, c.what).toBe(true)
      expect(t.saver.failure.value, c.what).toBeNull()
    }
  })

  it('reset after a refusal forgets it, and a save of the scene left behind says nothing about the new one', async () => {
    const t = setup()
    t.saver.changed()
    const refused = t.saver.flush()
    t.calls[0].reject(Object.assign(new Error('422'), { response: { data: { message: '节拍文字最多 10000 个字', index: 0 } } }))
    await refused
    t.saver.reset()
    expect(t.saver.failure.value).toBeNull()
    expect(t.saver.hasUnsaved()).toBe(false)

    t.saver.changed()
    const leaving = t.saver.flush()
    t.saver.reset() // another scene loads while the save of the old one runs
    t.calls[1].reject(Object.assign(new Error('422'), { response: { data: { message: '节拍数据过大', index: 0 } } }))
    await leaving
    expect(t.saver.failure.value).toBeNull()
    expect(t.saver.state.value).toBe('idle')
  })

  it('flush saves only when something is unsaved', async () => {
    const t = setup()
    expect(await t.saver.flush()).toBe(true)
    expect(t.calls).toHaveLength(0)
    t.saver.changed()
    const p = t.saver.flush()
    t.answer()
    await p
    expect(await t.saver.flush()).toBe(true)
    expect(t.calls).toHaveLength(1)
  })

  it('reset for another scene drops the timer and returns to idle', async () => {
    const t = setup()
    t.saver.changed()
    t.saver.reset()
    await vi.advanceTimersByTimeAsync(2000)
    expect(t.calls).toHaveLength(0)
    expect(t.saver.state.value).toBe('idle')
  })
})
