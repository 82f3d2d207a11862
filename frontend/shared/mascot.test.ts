import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import { MASCOT_LINES, mascotLine, resolveTone } from './mascot'
import MascotBubble from './MascotBubble.vue'

describe('tone rules', () => {
  it.each([
    ['explicit tone wins over context', 'joke', { targetReached: true }, 'joke'],
    ['target reached', undefined, { targetReached: true, minutesIdle: 10, wordsPerMinute: 50 }, 'target'],
    ['idle more than five minutes', undefined, { minutesIdle: 6, wordsPerMinute: 50 }, 'joke'],
    ['exactly five idle minutes is not a joke', undefined, { minutesIdle: 5, wordsToday: 10 }, 'tip'],
    ['fast writing', undefined, { wordsPerMinute: 31 }, 'cheer'],
    ['thirty per minute is not cheering', undefined, { wordsPerMinute: 30, wordsToday: 0 }, 'idle'],
    ['nothing written today', undefined, { wordsToday: 0 }, 'idle'],
    ['some words today', undefined, { wordsToday: 120 }, 'tip'],
  ])('%s', (_label, tone, context, expected) => {
    expect(resolveTone(tone as string | undefined, context)).toBe(expected)
  })
})

describe('line choice', () => {
  it('takes the whole minutes since the epoch modulo the list length', () => {
    const minute = 60000
    expect(mascotLine('cheer', 0)).toBe(MASCOT_LINES.cheer[0])
    expect(mascotLine('cheer', 4 * minute + 59999)).toBe(MASCOT_LINES.cheer[1])
    expect(mascotLine('target', 5 * minute)).toBe(MASCOT_LINES.target[2])
  })

  it('an unknown tone speaks from the idle list', () => {
    expect(mascotLine('grumpy', 60000)).toBe(MASCOT_LINES.idle[1])
  })
})

describe('MascotBubble', () => {
  it('shows custom text, closes with ×, toggles on the mascot and reopens on a tone change', async () => {
    const wrapper = mount(MascotBubble, { props: { tone: 'cheer', custom: '加油' } })
    expect(wrapper.find('.mascot-text').text()).toBe('加油')
    await wrapper.find('.mascot-close').trigger('click')
    expect(wrapper.find('.mascot-speech').exists()).toBe(false)
    await wrapper.find('.mascot-picture').trigger('click')
    expect(wrapper.find('.mascot-speech').exists()).toBe(true)
    await wrapper.find('.mascot-picture').trigger('click')
    expect(wrapper.find('.mascot-speech').exists()).toBe(false)
    await wrapper.setProps({ tone: 'target' })
    await nextTick()
    expect(wrapper.find('.mascot-speech').exists()).toBe(true)
  })

  it.each([
    [undefined, true],
    [true, true],
    [false, false],
  ])('visible=%s shows the mascot: %s', (visible, shown) => {
    const wrapper = mount(MascotBubble, { props: { visible } })
    expect(wrapper.find('.mascot-bubble').exists()).toBe(shown)
  })
})
