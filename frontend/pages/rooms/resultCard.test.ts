import { describe, expect, it } from 'vitest'
import type { RoomRanking, RoomResult } from '@/api/rooms'
import { cardFileName, cardHeight, cardPixelRatio, drawResultCard, renderResultCard, type CardContext } from './resultCard'

interface Op {
  op: string
  args: unknown[]
  fillStyle: unknown
  font: string
  textAlign: string
}

/** A 2D context that records what is drawn, with the style in force at each call. */
function recorder(): { ctx: CardContext & { setTransform: (...a: number[]) => void }; ops: Op[]; transforms: number[][] } {
  const ops: Op[] = []
  const transforms: number[][] = []
  const state = { fillStyle: '' as unknown, strokeStyle: '' as unknown, font: '', textAlign: 'start', textBaseline: 'alphabetic', lineWidth: 1 }
  const record =
    (op: string) =>
    (...args: unknown[]) => {
      ops.push({ op, args, fillStyle: state.fillStyle, font: state.font, textAlign: state.textAlign })
    }
  const gradient = (...args: unknown[]) => {
    const g = { kind: 'gradient', args, stops: [] as [number, string][], addColorStop: (o: number, c: string) => g.stops.push([o, c]) }
    return g
  }
  const ctx = Object.assign(state, {
    fillRect: record('fillRect'),
    fillText: record('fillText'),
    beginPath: () => {},
    closePath: () => {},
    arc: record('arc'),
    arcTo: () => {},
    moveTo: record('moveTo'),
    lineTo: () => {},
    fill: record('fill'),
    stroke: record('stroke'),
    save: () => {},
    restore: () => {},
    createLinearGradient: gradient,
    setTransform: (...a: number[]) => transforms.push(a),
  })
  return { ctx: ctx as unknown as CardContext & { setTransform: (...a: number[]) => void }, ops, transforms }
}

function ranking(name: string, words: number, over: Partial<RoomRanking> = {}): RoomRanking {
  return { user_id: words + name.length, name, avatar: null, is_host: false, cheat_status: 'clean', words, wpm: Math.round(words / 30), ...over }
}

function result(rankings: RoomRanking[], room: Partial<RoomResult['room']> = {}): RoomResult {
  return {
    room: { room_code: '一马当先', name: '夜行', theme: '武侠', duration_minutes: 30, mood_text: '冲一段高潮', ...room },
    rankings,
    total_words: rankings.reduce((s, r) => s + r.words, 0),
  }
}

const texts = (ops: Op[]) => ops.filter((o) => o.op === 'fillText').map((o) => o.args[0] as string)

describe('card geometry', () => {
  it('is 750 wide and 320 + 96 per ranking + 130 high', () => {
    expect(cardHeight(4)).toBe(834)
    expect(cardHeight(0)).toBe(450)
  })

  it.each([
    [1, 1],
    [1.5, 1.5],
    [2, 2],
    [3, 2],
    [undefined, 1],
    [0, 1],
  ])('device pixel ratio %s draws at %s', (dpr, ratio) => {
    expect(cardPixelRatio(dpr)).toBe(ratio)
  })

  it('sizes the canvas of 4 rankings at twice the layout on a ratio-3 display and scales the drawing', () => {
    const { ctx, transforms } = recorder()
    const canvas = { width: 0, height: 0, getContext: () => ctx } as unknown as HTMLCanvasElement
    expect(renderResultCard(canvas, result([ranking('甲', 4), ranking('乙', 3), ranking('丙', 2), ranking('丁', 1)]), 3)).toBe(true)
    expect([canvas.width, canvas.height]).toEqual([1500, 1668])
    expect(transforms).toEqual([[2, 0, 0, 2, 0, 0]])
  })
})

describe('card drawing', () => {
  it('draws the header, one row per ranking and the footer', () => {
    const { ctx, ops } = recorder()
    drawResultCard(ctx, result([ranking('青禾', 300, { is_host: true }), ranking('云起', 120, { cheat_status: 'suspect' }), ranking('南山', 60), ranking('北风', 10)]), 'inkden.cn')
    const t = texts(ops)
    expect(t.slice(0, 8)).toEqual(['墨巢 · 拼字房间', '一', '马', '当', '先', '夜行', '武侠  ·  30 分钟  ·  4 人  ·  合计 490 字', '“冲一段高潮”'])
    // The four code characters are 90 apart around the centre.
    const codeX = ops.filter((o) => o.op === 'fillText' && o.font.includes('78px')).map((o) => o.args[1])
    expect(codeX).toEqual([240, 330, 420, 510])
    expect(t).toContain('青禾  · 房主')
    expect(t).toContain('云起  ⚠ 嫌疑')
    expect(t).toContain('#4')
    expect(t.slice(-2)).toEqual(['墨巢 · inkden.cn', '一群作家正在拼字 · 输入成语码加入'])
    // Footer text sits below the last row (F = 320 + 4 × 96 = 704).
    expect(ops.filter((o) => o.op === 'fillText').slice(-2).map((o) => o.args[2])).toEqual([779, 804])
  })

  it('leaves out the theme and the mood line when the room has none', () => {
    const { ctx, ops } = recorder()
    drawResultCard(ctx, result([ranking('青禾', 10)], { theme: null, mood_text: '' }), 'x')
    const t = texts(ops)
    expect(t).toContain('30 分钟  ·  1 人  ·  合计 10 字')
    expect(t.some((s) => s.startsWith('“'))).toBe(false)
  })

  it('a confirmed cheater in first place gets no band, the ✕ mark, a grey disc and no bar', () => {
    const { ctx, ops } = recorder()
    drawResultCard(ctx, result([ranking('刷子', 900, { cheat_status: 'confirmed' }), ranking('青禾', 100)]), 'x')
    const band = ops.filter((o) => o.op === 'fillRect' && o.args[0] === 60)
    expect(band).toHaveLength(0)
    const mark = ops.find((o) => o.op === 'fillText' && o.args[0] === '✕')!
    expect(mark.args.slice(1)).toEqual([105, 380])
    expect(mark.fillStyle).toBe('#f87171')
    const discs = ops.filter((o) => o.op === 'fill' && (o.fillStyle === '#444' || o.fillStyle === '#ff6b9d33'))
    expect(discs.map((o) => o.fillStyle)).toEqual(['#444', '#ff6b9d33'])
    // Bars are the gradient fills: only the second row has one. M counts every ranking, the cheater's 900 included,
    // so the bar is 100 / 900 × 360 = 40 wide and ends at 255.
    const bars = ops.filter((o) => o.op === 'fill' && typeof o.fillStyle === 'object' && (o.fillStyle as { args: number[] }).args[0] === 215)
    expect(bars).toHaveLength(1)
    expect((bars[0].fillStyle as { args: number[] }).args[2]).toBeCloseTo(255)
    expect(texts(ops)).toContain('🥈')
  })

  it('gives a gold band to a clean winner and an 8-pixel bar to zero counts (M is 1 when all are 0)', () => {
    const { ctx, ops } = recorder()
    drawResultCard(ctx, result([ranking('青禾', 0), ranking('云起', 0)]), 'x')
    expect(ops.filter((o) => o.op === 'fillRect' && o.args[0] === 60).map((o) => o.args)).toEqual([[60, 330, 630, 76]])
    const bars = ops.filter((o) => o.op === 'fill' && typeof o.fillStyle === 'object' && (o.fillStyle as { args: number[] }).args[0] === 215)
    expect(bars.map((o) => (o.fillStyle as { args: number[] }).args[2])).toEqual([223, 223])
  })
})

describe('suspect writers', () => {
  it('a suspect takes no medal and no band, even first; clean writers keep theirs', () => {
    const { ctx, ops } = recorder()
    drawResultCard(ctx, result([ranking('云起', 900, { cheat_status: 'suspect' }), ranking('青禾', 300), ranking('南山', 60)]), 'x')
    const t = texts(ops)
    expect(t).toContain('云起  ⚠ 嫌疑')
    expect(t).not.toContain('🥇')
    expect(t).toEqual(expect.arrayContaining(['#1', '🥈', '🥉']))
    expect(ops.filter((o) => o.op === 'fillRect' && o.args[0] === 60)).toHaveLength(0)
  })
})

describe('file name', () => {
  it('carries the code and the time, "room" without a code', () => {
    expect(cardFileName('一马当先', 1700000000000)).toBe('战绩-一马当先-1700000000000.png')
    expect(cardFileName('', 5)).toBe('战绩-room-5.png')
  })
})
