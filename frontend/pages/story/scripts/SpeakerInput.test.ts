import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import type { Setting } from '@/api/worldbuilding'
import SpeakerInput from './SpeakerInput.vue'
import KvRows from './KvRows.vue'

function character(id: number, name: string, aliases: string[] = []): Setting {
  return { id, type: 'character', name, aliases, importance: 5, meta: {} }
}

const cast = [
  character(1, '林夏', ['小夏']),
  character(2, '林远'),
  character(3, '周屿', ['Lin']),
  character(4, '林一'),
  character(5, '林二'),
  character(6, '林三'),
  character(7, '林四'),
  character(8, '陈默'),
]

function names(wrapper: ReturnType<typeof mount>) {
  return wrapper.findAll('[data-test="speaker-list"] li').map((li) => li.find('span').text())
}

describe('SpeakerInput', () => {
  it.each([
    ['@林', ['林夏', '林远', '林一', '林二', '林三', '林四']],
    ['@夏', ['林夏']],
    ['@lin', ['周屿']],
    ['@', ['林夏', '林远', '周屿', '林一', '林二', '林三']],
    ['林', []],
    ['@无人', []],
  ])('%s offers %j', (value, expected) => {
    const wrapper = mount(SpeakerInput, { props: { value, cast } })
    expect(names(wrapper)).toEqual(expected)
  })

  it('arrows move the highlight round, Enter picks, Escape closes, and Enter in IME composition does nothing', async () => {
    const wrapper = mount(SpeakerInput, { props: { value: '@林', cast } })
    const input = wrapper.find('input')
    await input.trigger('keydown', { key: 'ArrowUp' })
    expect(wrapper.find('li.active').text()).toContain('林四')
    await input.trigger('keydown', { key: 'ArrowDown' })
    expect(wrapper.find('li.active').text()).toContain('林夏')
    await input.trigger('keydown', { key: 'Enter', isComposing: true })
    expect(wrapper.emitted('pick')).toBeUndefined()
    await input.trigger('keydown', { key: 'ArrowDown' })
    await input.trigger('keydown', { key: 'Enter' })
    expect(wrapper.emitted('pick')![0][0]).toMatchObject({ id: 2 })

    const other = mount(SpeakerInput, { props: { value: '@林', cast } })
    await other.find('input').trigger('keydown', { key: 'Escape' })
    expect(other.find('[data-test="speaker-list"]').exists()).toBe(false)
  })

  it('a mouse press picks before the input loses focus', async () => {
    const wrapper = mount(SpeakerInput, { props: { value: '@周', cast } })
    await wrapper.find('li').trigger('mousedown')
    expect(wrapper.emitted('pick')![0][0]).toMatchObject({ id: 3, name: '周屿' })
  })
})

describe('KvRows', () => {
  it('an added row changes nothing until typed into; edits rebuild the object', async () => {
    const wrapper = mount(KvRows, { props: { modelValue: { day: 2 } } })
    await wrapper.find('[data-test="kv-add"]').trigger('click')
    expect(wrapper.emitted('update:modelValue')).toBeUndefined()
    const keys = wrapper.findAll('[data-test="kv-key"]')
    const values = wrapper.findAll('[data-test="kv-value"]')
    await keys[1].setValue(' day ')
    await values[1].setValue('-3')
    const emitted = wrapper.emitted('update:modelValue')!
    expect(emitted[emitted.length - 1][0]).toEqual({ day: -3 })
  })
})
