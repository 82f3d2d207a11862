// Geometry of a scene's branch graph: one column of nodes (narration, line and choice beats in order), an end node
// under them, and the edges between them. Pure, so the drawing can be checked without a browser.
import type { Beat, BeatPayload } from '@/api/scripts'

export const NODE_WIDTH = 220
export const NODE_HEIGHT = 48
export const ROW_GAP = 34
export const ROW_STEP = NODE_HEIGHT + ROW_GAP
export const LEFT = 30
export const TOP = 20
export const NODE_RADIUS = 8
export const RAIL_X = LEFT + NODE_WIDTH + 90
/** Branch rails step left by this much per option, so the lines of one choice do not overlap. */
export const RAIL_STEP = 8
/** A branch letter's distance from the choice node, on its option's first run. */
export const LETTER_INSET = 6
export const END_WIDTH = 60
export const END_HEIGHT = 26
export const END_RADIUS = 13
export const END_X = LEFT + (NODE_WIDTH - END_WIDTH) / 2
export const GRAPH_WIDTH = RAIL_X + 60

/** What the graph reads of a beat; both stored beats and the editor's working beats fit. */
export type GraphBeat = Pick<Beat, 'beat_type' | 'speaker_name' | 'text'> & {
  id?: number | null
  payload?: BeatPayload
}

export interface GraphNode {
  /** From 1, in beat order. */
  position: number
  kind: 'narration' | 'line' | 'choice'
  label: string
  text: string
  beatId: number | null
  x: number
  y: number
  width: number
  height: number
  radius: number
}

export interface GraphEndNode {
  label: '结束'
  x: number
  y: number
  width: number
  height: number
  radius: number
}

export interface GraphEdge {
  kind: 'straight' | 'jump' | 'branch'
  /** Polyline points; the arrow head sits on the last one. */
  points: [number, number][]
  /** Option letter of a branch edge, drawn just above its first run. */
  letter?: { text: string; x: number; y: number }
  toEnd: boolean
}

export interface GraphLayout {
  nodes: GraphNode[]
  end: GraphEndNode | null
  edges: GraphEdge[]
  width: number
  height: number
}

const DRAWN = new Set(['narration', 'line', 'choice'])

function nodeLabel(beat: GraphBeat): string {
  if (beat.beat_type === 'choice') return '选择'
  if (beat.beat_type === 'narration') return '旁白'
  return beat.speaker_name ?? ''
}

function nodeText(text: string | undefined): string {
  // By characters rather than UTF-16 units, so a cut never splits a surrogate pair.
  const chars = Array.from(text ?? '')
  return chars.length === 0 ? '（空）' : chars.slice(0, 16).join('')
}

function hasNext(next: unknown): next is number | string {
  return next !== undefined && next !== null && next !== ''
}

export function layoutBranchGraph(beats: GraphBeat[]): GraphLayout {
  const nodes: GraphNode[] = beats
    .filter((b) => DRAWN.has(b.beat_type))
    .map((b, i) => ({
      position: i + 1,
      kind: b.beat_type as GraphNode['kind'],
      label: nodeLabel(b),
      text: nodeText(b.text),
      beatId: typeof b.id === 'number' ? b.id : null,
      x: LEFT,
      y: TOP + i * ROW_STEP,
      width: NODE_WIDTH,
      height: NODE_HEIGHT,
      radius: NODE_RADIUS,
    }))
  const n = nodes.length
  const height = TOP + (n + 1) * ROW_STEP
  if (n === 0) return { nodes, end: null, edges: [], width: GRAPH_WIDTH, height }

  const end: GraphEndNode = {
    label: '结束',
    x: END_X,
    y: TOP + n * ROW_STEP,
    width: END_WIDTH,
    height: END_HEIGHT,
    radius: END_RADIUS,
  }
  const drawnBeats = beats.filter((b) => DRAWN.has(b.beat_type))
  const indexOfId = (next: unknown): number => {
    if (!hasNext(next) || next === 'end') return -1
    return nodes.findIndex((node) => node.beatId !== null && String(node.beatId) === String(next))
  }
  const right = LEFT + NODE_WIDTH
  const centre = LEFT + NODE_WIDTH / 2
  const middleOf = (i: number) => nodes[i].y + NODE_HEIGHT / 2
  const endMiddle = end.y + END_HEIGHT / 2

  const edges: GraphEdge[] = []
  nodes.forEach((node, i) => {
    const payload = drawnBeats[i].payload ?? {}
    if (node.kind === 'choice') {
      const options = Array.isArray(payload.options) ? payload.options : []
      options.forEach((option, k) => {
        const railX = RAIL_X - RAIL_STEP * k
        // Each option leaves the choice at its own height, so its letter sits on its own line: the rails are closer
        // together than a letter is wide, and options to one target share their last run.
        const oy = node.y + (NODE_HEIGHT * (k + 1)) / (options.length + 1)
        const target = indexOfId(option?.next)
        const toEnd = target < 0
        const ty = toEnd ? endMiddle : middleOf(target)
        const tx = toEnd ? end.x + END_WIDTH : right
        edges.push({
          kind: 'branch',
          points: [
            [right, oy],
            [railX, oy],
            [railX, ty],
            [tx, ty],
          ],
          letter: { text: String.fromCharCode(65 + (k % 26)), x: right + LETTER_INSET, y: oy - 2 },
          toEnd,
        })
      })
      return
    }
    const sy = middleOf(i)
    const next = payload.next
    const named = indexOfId(next)
    if (named >= 0 && named !== i + 1) {
      const ty = middleOf(named)
      edges.push({
        kind: 'jump',
        points: [
          [right, sy],
          [RAIL_X, sy],
          [RAIL_X, ty],
          [right, ty],
        ],
        toEnd: false,
      })
      return
    }
    // A `next` of "end" or one naming no node of this scene leads to the end, like a choice option.
    const target = hasNext(next) ? named : i + 1 < n ? i + 1 : -1
    const toEnd = target < 0
    edges.push({
      kind: 'straight',
      points: [
        [centre, node.y + NODE_HEIGHT],
        [centre, toEnd ? end.y + 1 : nodes[target].y - 1],
      ],
      toEnd,
    })
  })
  return { nodes, end, edges, width: GRAPH_WIDTH, height }
}

/** An SVG path through the points. */
export function edgePath(points: [number, number][]): string {
  return points.map(([x, y], i) => `${i === 0 ? 'M' : 'L'}${x} ${y}`).join(' ')
}
