import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import BeatBlock from './BeatBlock.vue'
import { newBeat, type WorkingBeat } from './scriptBeats'

function block(fields: Partial<WorkingBeat>) {
  return mount(BeatBlock, {
    props: { beat: { ...newBeat('narration'), ...fields }, active: true, targets: [], cast: [], scriptId: 1 },
  })
}

describe('BeatBlock keys', () => {
  it.each([
    ['Enter in narration', { text: '雨' }, { key: 'Enter' }, 'enter'],
    ['Shift+Enter', { text: '雨' }, { key: 'Enter', shiftKey: true }, null],
    ['Enter while composing', { text: '雨' }, { key: 'Enter', isComposing: true }, null],
    ['Enter in a choice', { beat_type: 'choice' as const, text: '' }, { key: 'Enter' }, null],
    ['Backspace in empty text', { text: '' }, { key: 'Backspace' }, 'remove'],
    ['Backspace with text', { text: '雨' }, { key: 'Backspace' }, null],
    ['Backspace while composing', { text: '' }, { key: 'Backspace', isComposing: true }, null],
  ])('%s', async (_what, fields, key, event) => {
    const wrapper = block(fields)
    await wrapper.find('[data-test="beat-text"]').trigger('keydown', key)
    const emitted = Object.keys(wrapper.emitted()).filter((e) => e === 'enter' || e === 'remove')
    expect(emitted).toEqual(event ? [event] : [])
  })
})

describe('BeatBlock delivery', () => {
  it('choosing 语气… shows the tone input; an empty tone reloads as 正常', async () => {
    const wrapper = block({ beat_type: 'line', speaker_name: '', payload: { os: true } })
    const select = wrapper.find<HTMLSelectElement>('[data-test="beat-delivery"]')
    expect(select.element.value).toBe('os')
    await select.setValue('tone')
    expect(wrapper.find('[data-test="beat-tone"]').exists()).toBe(true)
    expect(wrapper.emitted('update')![0][0]).toEqual({ payload: { tone: '' } })

    const reloaded = block({ beat_type: 'line', speaker_name: '', payload: { tone: '' } })
    expect(reloaded.find<HTMLSelectElement>('[data-test="beat-delivery"]').element.value).toBe('normal')
    expect(reloaded.find('[data-test="beat-tone"]').exists()).toBe(false)
  })
})
