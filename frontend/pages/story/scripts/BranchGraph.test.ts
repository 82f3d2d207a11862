import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import BranchGraph from './BranchGraph.vue'

describe('BranchGraph', () => {
  it('draws every node, the end node, and each edge with an arrow head', () => {
    const wrapper = mount(BranchGraph, {
      props: {
        beats: [
          { id: 1, beat_type: 'choice', text: '去哪？', payload: { options: [{ text: '留', next: 2 }, { text: '走', next: 'end' }] } },
          { id: 2, beat_type: 'line', speaker_name: '林夏', text: '好', payload: {} },
        ],
      },
    })
    const svg = wrapper.get('svg')
    expect([svg.attributes('width'), svg.attributes('height')]).toEqual(['400', String(20 + 3 * 82)])
    expect(wrapper.findAll('[data-test="graph-node"]').map((n) => n.text())).toEqual(['1. 选择去哪？', '2. 林夏好'])
    expect(wrapper.get('[data-test="graph-end"]').text()).toBe('结束')
    const edges = wrapper.findAll('[data-test="graph-edge"]')
    expect(edges.map((e) => e.get('path').attributes('d'))).toEqual([
      'M250 36 L340 36 L340 126 L250 126',
      'M250 52 L332 52 L332 197 L170 197',
      'M140 150 L140 185',
    ])
    expect(edges.map((e) => e.find('text').exists() ? e.get('text').text() : '')).toEqual(['A', 'B', ''])
    for (const e of edges) expect(e.get('path').attributes('marker-end')).toMatch(/^url\(#branch-arrow-/)
  })
})
