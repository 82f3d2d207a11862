import { afterEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { NSelect } from 'naive-ui'
import type { Script } from '@/api/scripts'
import { useMockService } from '@/test/msw'
import PlaythroughPanel from './PlaythroughPanel.vue'

// Any request would be unmocked and fail the test: the panel must not call the service.
useMockService()
afterEach(() => {
  document.body.innerHTML = ''
})

const script: Pick<Script, 'acts'> = {
  acts: [
    {
      id: 1,
      scenes: [
        {
          id: 10,
          code: 'S1',
          title: '雨夜',
          location: '便利店',
          time_slot: 'night',
          beats: [
            { id: 1, beat_type: 'narration', text: '雨很大。', payload: {} },
            {
              id: 2,
              beat_type: 'choice',
              text: '要怎么做？',
              payload: {
                options: [
                  { text: '递伞', next: 2, effects: { 'affection.lin': '+1' } },
                  { text: '一起走', next: 'end', if: { 'affection.lin': '>=2' } },
                ],
              },
            },
          ],
        },
        { id: 20, code: 'S2', title: '天台', beats: [{ id: 3, beat_type: 'line', speaker_name: '林夏', text: '到了', payload: {} }] },
      ],
    },
  ],
}

function buttons(wrapper: ReturnType<typeof mount>, text: string) {
  return wrapper.findAll('button').filter((b) => b.text() === text)
}

describe('PlaythroughPanel', () => {
  it('plays to the gated choice, unlocks it by choosing twice, and goes on to the next scene with the variables', async () => {
    const wrapper = mount(PlaythroughPanel, { props: { script, startSceneId: 10 }, attachTo: document.body })
    const transcript = () => wrapper.get('[data-test="playthrough-transcript"]')
    expect(transcript().text()).toContain('雨夜')
    expect(transcript().text()).toContain('便利店 · 夜')
    expect(wrapper.get('[data-test="playthrough-vars"]').text()).toBe('变量未变动')

    await wrapper.get('[data-test="playthrough-ff"]').trigger('click')
    expect(transcript().text()).toContain('雨很大。')
    // While a choice is pending there is nothing to step.
    expect(wrapper.find('[data-test="playthrough-step"]').exists()).toBe(false)
    const options = () => wrapper.findAll('[data-test="playthrough-option"]')
    expect(options()[1].attributes('disabled')).toBeDefined()
    expect(options()[1].attributes('title')).toBe('条件不满足: affection.lin>=2')
    expect(wrapper.get('[data-test="playthrough-choice"]').text()).toContain('affection.lin>=2')

    await options()[0].trigger('click')
    expect(wrapper.get('.picked').text()).toBe('▸ 选择了「递伞」affection.lin+1 → 1')
    await wrapper.get('[data-test="playthrough-step"]').trigger('click')
    await options()[0].trigger('click')
    await wrapper.get('[data-test="playthrough-step"]').trigger('click')
    expect(wrapper.get('[data-test="playthrough-vars"]').text()).toBe('affection.lin=2')
    expect(options()[1].attributes('disabled')).toBeUndefined()
    expect(options()[1].attributes('title')).toBe('affection.lin>=2')
    await options()[1].trigger('click')
    expect(transcript().text()).toContain('— 本场结束 —')
    expect(wrapper.find('[data-test="playthrough-ff"]').exists()).toBe(false)

    await wrapper.get('[data-test="playthrough-next-scene"]').trigger('click')
    await wrapper.get('[data-test="playthrough-step"]').trigger('click')
    expect(wrapper.get('.line').text()).toBe('林夏到了')
    expect(wrapper.get('[data-test="playthrough-vars"]').text()).toBe('affection.lin=2')

    await buttons(wrapper, '重演本场')[0].trigger('click')
    expect(wrapper.get('[data-test="playthrough-vars"]').text()).toBe('变量未变动')
    expect(transcript().findAll('[data-kind]').map((e) => e.attributes('data-kind'))).toEqual(['heading'])
    expect(transcript().text()).toBe('天台')
  })

  it('restarts at a newly chosen start scene', async () => {
    const wrapper = mount(PlaythroughPanel, { props: { script, startSceneId: null }, attachTo: document.body })
    expect(wrapper.get('[data-test="playthrough-transcript"]').text()).toContain('雨夜')
    await wrapper.get('[data-test="playthrough-step"]').trigger('click')
    wrapper.getComponent(NSelect).vm.$emit('update:value', 20)
    await wrapper.vm.$nextTick()
    expect(wrapper.get('[data-test="playthrough-transcript"]').text()).toBe('天台')
  })
})
