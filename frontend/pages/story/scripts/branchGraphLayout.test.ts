import { describe, expect, it } from 'vitest'
import { edgePath, layoutBranchGraph, type GraphBeat } from './branchGraphLayout'

const narr = (id: number, text = '旁白文字', next?: number | string): GraphBeat => ({
  id,
  beat_type: 'narration',
  speaker_name: '旁白',
  text,
  payload: next === undefined ? {} : { next },
})

describe('branch graph nodes', () => {
  it('draws narration, line and choice beats in order, leaving markers and notes out', () => {
    const layout = layoutBranchGraph([
      narr(1, '雨夜，便利店的灯还亮着，玻璃门上全是水汽和霓虹的倒影'),
      { id: 2, beat_type: 'marker', text: '伏笔', payload: {} },
      { id: 3, beat_type: 'line', speaker_name: '林夏', text: '欢迎光临', payload: {} },
      { id: 4, beat_type: 'line', speaker_name: null, text: '', payload: {} },
      { id: 5, beat_type: 'note', text: '备注', payload: {} },
      { id: 6, beat_type: 'choice', text: '', payload: { options: [] } },
    ])
    expect(layout.nodes.map((n) => [n.position, n.kind, n.label, n.text, n.x, n.y])).toEqual([
      [1, 'narration', '旁白', '雨夜，便利店的灯还亮着，玻璃门上', 30, 20],
      [2, 'line', '林夏', '欢迎光临', 30, 102],
      [3, 'line', '', '（空）', 30, 184],
      [4, 'choice', '选择', '（空）', 30, 266],
    ])
    expect(layout.nodes[0]).toMatchObject({ width: 220, height: 48, radius: 8 })
    expect(layout.end).toEqual({ label: '结束', x: 110, y: 348, width: 60, height: 26, radius: 13 })
    expect([layout.width, layout.height]).toEqual([400, 20 + 5 * 82])
  })

  it('has no end node and no edges without nodes', () => {
    const layout = layoutBranchGraph([{ id: 1, beat_type: 'note', text: 'x' }])
    expect(layout).toEqual({ nodes: [], end: null, edges: [], width: 400, height: 102 })
  })

  it('cuts text by characters, not UTF-16 units', () => {
    const text = '😀'.repeat(20)
    expect(layoutBranchGraph([narr(1, text)]).nodes[0].text).toBe('😀'.repeat(16))
  })
})

describe('branch graph edges', () => {
  it.each([
    // [case, beats, expected edge of the first node]
    ['follows the next node', [narr(1), narr(2)], { kind: 'straight', points: [[140, 68], [140, 101]], toEnd: false }],
    ['the last node ends', [narr(1)], { kind: 'straight', points: [[140, 68], [140, 103]], toEnd: true }],
    [
      'a jump to the following beat is a straight line',
      [narr(1, 'a', 2), narr(2)],
      { kind: 'straight', points: [[140, 68], [140, 101]], toEnd: false },
    ],
    [
      'a jump beyond the following beat goes through the rail',
      [narr(1, 'a', 3), narr(2), narr(3)],
      { kind: 'jump', points: [[250, 44], [340, 44], [340, 208], [250, 208]], toEnd: false },
    ],
    [
      'a jump back up goes through the rail',
      [narr(1), narr(2, 'b', 1)],
      null,
    ],
    [
      '"end" ends even with nodes below',
      [narr(1, 'a', 'end'), narr(2)],
      { kind: 'straight', points: [[140, 68], [140, 185]], toEnd: true },
    ],
    [
      'an id of another scene ends',
      [narr(1, 'a', 99), narr(2)],
      { kind: 'straight', points: [[140, 68], [140, 185]], toEnd: true },
    ],
  ] as const)('%s', (_name, beats, first) => {
    const layout = layoutBranchGraph(beats as unknown as GraphBeat[])
    if (first) expect(layout.edges[0]).toEqual(first)
    else
      expect(layout.edges[1]).toEqual({
        kind: 'jump',
        points: [[250, 126], [340, 126], [340, 44], [250, 44]],
        toEnd: false,
      })
    expect(layout.edges).toHaveLength(layout.nodes.length)
  })

  it('draws a choice with three options on rails 340, 332 and 324, lettered A to C', () => {
    const layout = layoutBranchGraph([
      {
        id: 10,
        beat_type: 'choice',
        text: '怎么办？',
        payload: {
          options: [
            { text: '留下', next: 11 },
            { text: '离开', next: 'end' },
            { text: '别处', next: 404 },
          ],
        },
      },
      narr(11),
    ])
    const endMiddle = 20 + 2 * 82 + 13
    // The options leave the choice (y 20 to 68) at a quarter, half and three quarters of its height.
    expect(layout.edges.slice(0, 3)).toEqual([
      {
        kind: 'branch',
        points: [[250, 32], [340, 32], [340, 126], [250, 126]],
        letter: { text: 'A', x: 256, y: 30 },
        toEnd: false,
      },
      {
        kind: 'branch',
        points: [[250, 44], [332, 44], [332, endMiddle], [170, endMiddle]],
        letter: { text: 'B', x: 256, y: 42 },
        toEnd: true,
      },
      {
        kind: 'branch',
        points: [[250, 56], [324, 56], [324, endMiddle], [170, endMiddle]],
        letter: { text: 'C', x: 256, y: 54 },
        toEnd: true,
      },
    ])
    // The node after the choice still ends straight down.
    expect(layout.edges[3]).toMatchObject({ kind: 'straight', toEnd: true })
  })

  it.each([2, 3, 4])('puts each of %i option letters on its own line, nearer to it than to any other', (count) => {
    const options = Array.from({ length: count }, (_, k) => ({ text: `选项${k}`, next: k % 2 ? 'end' : 11 }))
    const edges = layoutBranchGraph([{ id: 10, beat_type: 'choice', text: '', payload: { options } }, narr(11)]).edges
    const branches = edges.filter((e) => e.kind === 'branch')
    // Distance from a point to a polyline.
    const distance = ([px, py]: [number, number], points: [number, number][]) =>
      Math.min(
        ...points.slice(1).map(([bx, by], j) => {
          const [ax, ay] = points[j]
          const len = (bx - ax) ** 2 + (by - ay) ** 2
          const t = len ? Math.max(0, Math.min(1, ((px - ax) * (bx - ax) + (py - ay) * (by - ay)) / len)) : 0
          return Math.hypot(px - (ax + t * (bx - ax)), py - (ay + t * (by - ay)))
        }),
      )
    branches.forEach((edge, k) => {
      const at: [number, number] = [edge.letter!.x, edge.letter!.y]
      const own = distance(at, edge.points)
      const nearestOther = Math.min(...branches.filter((_, j) => j !== k).map((other) => distance(at, other.points)))
      expect(own).toBeLessThan(nearestOther)
    })
  })

  it('treats an option without next, and unsaved beats, as leading to the end', () => {
    const layout = layoutBranchGraph([
      { id: null, beat_type: 'choice', text: '', payload: { options: [{ text: 'x' } as never] } },
      { id: null, beat_type: 'narration', text: '', payload: {} },
    ])
    expect(layout.edges[0].toEnd).toBe(true)
  })

  it('spells a polyline as an SVG path', () => {
    expect(edgePath([[1, 2], [3, 4], [5, 6]])).toBe('M1 2 L3 4 L5 6')
  })
})
