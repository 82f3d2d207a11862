import { describe, expect, it } from 'vitest'
import {
  cardHeight,
  downloadPageUrl,
  drawCard,
  drawLong,
  fitPixelRatio,
  layoutCard,
  layoutLong,
  longParagraphs,
  prepareExcerpt,
  renderShareImage,
  shareDate,
  siteDomain,
  type ShareContext,
} from './shareImage'

interface Op {
  op: string
  args: unknown[]
  fillStyle: unknown
  font: string
  textAlign: string
  textBaseline: string
}

/** A 2D context that records the drawing; every character measures as wide as the font size. */
function recorder() {
  const ops: Op[] = []
  const transforms: number[][] = []
  const state = { fillStyle: '' as unknown, strokeStyle: '' as unknown, font: '10px serif', textAlign: 'start', textBaseline: 'alphabetic', lineWidth: 1 }
  const record =
    (op: string) =>
    (...args: unknown[]) =>
      void ops.push({ op, args, fillStyle: state.fillStyle, font: state.font, textAlign: state.textAlign, textBaseline: state.textBaseline })
  const ctx = Object.assign(state, {
    fillRect: record('fillRect'),
    fillText: record('fillText'),
    drawImage: record('drawImage'),
    moveTo: record('moveTo'),
    lineTo: record('lineTo'),
    stroke: record('stroke'),
    clip: record('clip'),
    beginPath: () => {},
    closePath: () => {},
    arcTo: () => {},
    fill: () => {},
    save: () => {},
    restore: () => {},
    measureText: (s: string) => ({ width: Array.from(s).length * Number(/(\d+)px/.exec(state.font)?.[1] ?? 10) }),
    createLinearGradient: () => ({ addColorStop: () => {} }),
    setTransform: (...a: number[]) => void transforms.push(a),
  })
  const texts = () => ops.filter((o) => o.op === 'fillText').map((o) => ({ text: o.args[0], x: o.args[1], y: o.args[2], font: o.font, fill: o.fillStyle, align: o.textAlign }))
  return { ctx: ctx as unknown as ShareContext & { setTransform: (...a: number[]) => void }, ops, transforms, texts }
}

const QR = { kind: 'qr' } as unknown as CanvasImageSource

describe('card form', () => {
  it('is 344 high for a one-line title without meta or excerpt, with "（无标题）" for an empty title', () => {
    const { ctx, texts } = recorder()
    const layout = layoutCard(ctx, { title: '' })
    expect(layout.height).toBe(344)
    expect(layout.excerptLines).toEqual([])
    drawCard(ctx, { title: '' }, layout, QR)
    expect(texts().find((t) => t.y === 84)).toMatchObject({ text: '（无标题）', x: 56, fill: '#1F1F1F' })
  })

  it.each([
    ['whitespace runs become single spaces', '  雨\n\n  夜\t来 ', '雨 夜 来'],
    ['360 characters stay whole', '字'.repeat(360), '字'.repeat(360)],
    ['400 characters are cut to 360 and "…"', '字'.repeat(400), '字'.repeat(360) + '…'],
  ])('excerpt: %s', (_label, input, expected) => {
    expect(prepareExcerpt(input)).toBe(expected)
  })

  it('wraps title and excerpt to 688 and places meta, excerpt rule and footer by the layout', () => {
    const { ctx, texts, ops } = recorder()
    // 28 px title: 24 characters per line; 16 px excerpt: 43 per line.
    const req = { title: '题'.repeat(30), excerpt: '文'.repeat(50), meta: '《长夜》· 50 字', author: '青衫' }
    const layout = layoutCard(ctx, req)
    expect(layout.titleLines.map((l) => l.length)).toEqual([24, 6])
    expect(layout.excerptLines.map((l) => l.length)).toEqual([43, 7])
    expect(layout.height).toBe(cardHeight(2, true, 2))
    expect(layout.height).toBe(56 + 76 + 12 + 24 + 18 + 56 + 24 + 140 + 56)
    drawCard(ctx, req, layout, QR)
    const t = texts()
    expect(t.filter((x) => x.font.startsWith('700 28px')).map((x) => x.y)).toEqual([84, 122])
    expect(t.find((x) => x.text === req.meta)).toMatchObject({ y: 164, x: 56, fill: '#8B7B6B' })
    const excerpt = t.filter((x) => x.font.startsWith('16px'))
    expect(excerpt.map((x) => [x.x, x.y])).toEqual([[70, 202], [70, 230]])
    expect(ops.find((o) => o.op === 'fillRect' && o.args[0] === 56)?.args).toEqual([56, 184, 3, 62])
    const m = layout.height - 176
    expect(ops.find((o) => o.op === 'drawImage')?.args).toEqual([QR, 648, m + 22, 96, 96])
    expect(t.find((x) => x.text === '扫码下载 墨巢')).toMatchObject({ x: 696, y: m + 134, align: 'center' })
    expect(t.find((x) => x.text === '让作家有自己的家')).toMatchObject({ x: 56, y: m + 38 })
    expect(t.find((x) => x.text === '分享自 @青衫')).toMatchObject({ x: 56, y: m + 88 })
  })

  it('leaves the author line out without an author', () => {
    const { ctx, texts } = recorder()
    drawCard(ctx, { title: 't' }, layoutCard(ctx, { title: 't' }), QR)
    expect(texts().some((x) => String(x.text).startsWith('分享自'))).toBe(false)
  })
})

describe('long form', () => {
  it('splits a, three breaks, b, one break, c into three paragraphs', () => {
    expect(longParagraphs('a\n\n\nb\nc')).toEqual(['a', 'b', 'c'])
    expect(longParagraphs('  甲  \r\n   \r\n乙')).toEqual(['甲', '乙'])
  })

  it('uses the excerpt when there is no full text and sizes the image by the paragraph lines', () => {
    const { ctx } = recorder()
    // 25 px text to 662: 26 characters per line.
    const layout = layoutLong(ctx, { title: '题', excerpt: '甲'.repeat(30) + '\n乙' })
    expect(layout.paragraphs.map((p) => p.length)).toEqual([2, 1])
    expect(layout.height).toBe(90 + 124 + 44 + 58 + 8 + 18 + (44 * 2 + 18) + (44 + 18) + 24 + 220 + 44)
  })

  it('draws the header, the title, the paragraphs and the footer where the layout puts them', () => {
    const { ctx, texts, ops } = recorder()
    const req = { title: '夜航', fullText: '第一段\n\n第二段', meta: '共 6 字', author: '青衫', mode: 'long' as const }
    const layout = layoutLong(ctx, req)
    const logo = { kind: 'logo' } as unknown as CanvasImageSource
    drawLong(ctx, req, layout, { qr: QR, logo, now: new Date(2026, 2, 5, 23, 0), domain: 'inkden.example' })
    const t = texts()
    expect(ops.find((o) => o.op === 'drawImage' && o.args[0] === logo)?.args).toEqual([logo, 44, 118, 60, 60])
    expect(t.find((x) => x.text === '@青衫')).toMatchObject({ x: 706, y: 146, align: 'right' })
    expect(t.find((x) => x.text === '2026.03.05')).toMatchObject({ x: 706, y: 168 })
    expect(t.find((x) => x.text === '夜航')).toMatchObject({ x: 44, y: 258 })
    expect(t.find((x) => x.text === '共 6 字')).toMatchObject({ y: 258 + 58 + 4 })
    const paras = ops.filter((o) => o.op === 'fillText' && o.font.startsWith('25px'))
    expect(paras.map((o) => [o.args[0], o.args[2], o.textBaseline])).toEqual([
      ['第一段', 258 + 58 + 4 + 32 + 14 + 14, 'top'],
      ['第二段', 380 + 44 + 18, 'top'],
    ])
    const h = layout.height - 234
    expect(ops.find((o) => o.op === 'drawImage' && o.args[0] === QR)?.args).toEqual([QR, 610, h + 30, 96, 96])
    expect(t.find((x) => x.text === '文章来自「墨巢」')).toMatchObject({ x: 44, y: h + 96 })
    expect(t.find((x) => x.text === 'inkden.example')).toMatchObject({ x: 44, y: h + 122, fill: '#A23B33' })
  })

  it('draws the first character of the name on a red square when the logo did not load', () => {
    const { ctx, texts, ops } = recorder()
    const layout = layoutLong(ctx, { title: 't', fullText: 'x' })
    drawLong(ctx, { title: 't', fullText: 'x' }, layout, { qr: QR, logo: null, now: new Date(), domain: 'd' })
    expect(ops.find((o) => o.op === 'fillRect' && o.args[0] === 44)).toMatchObject({ args: [44, 118, 60, 60], fillStyle: '#A23B33' })
    expect(texts().find((x) => x.text === '墨')).toMatchObject({ x: 74, y: 148, fill: '#FFFFFF', align: 'center' })
    expect(texts().some((x) => String(x.text).startsWith('@'))).toBe(false)
  })
})

describe('renderShareImage', () => {
  function fakeCanvas(dataUrl = 'data:image/png;base64,AAAA') {
    const rec = recorder()
    const canvas = { width: 0, height: 0, getContext: () => rec.ctx, toDataURL: () => dataUrl } as unknown as HTMLCanvasElement
    return { canvas, rec }
  }

  it('draws at pixel ratio 2 when none is reported and asks for a QR code of the download page', async () => {
    const { canvas, rec } = fakeCanvas()
    const asked: [string, number][] = []
    const url = await renderShareImage(
      { title: '' },
      { pixelRatio: undefined, createCanvas: () => canvas, qrCode: async (u, r) => (asked.push([u, r]), QR) },
    )
    expect(url).toBe('data:image/png;base64,AAAA')
    expect([canvas.width, canvas.height]).toEqual([1600, 688])
    expect(rec.transforms).toEqual([[2, 0, 0, 2, 0, 0]])
    expect(asked).toEqual([[downloadPageUrl(), 2]])
    expect(downloadPageUrl('https://www.inkden.example/some/page')).toBe('https://www.inkden.example/download')
  })

  it('loads the logo for the long form only, at the device ratio', async () => {
    const { canvas } = fakeCanvas()
    let logos = 0
    const env = { pixelRatio: 1.5, createCanvas: () => canvas, qrCode: async () => QR, logo: async () => (logos++, null), now: () => new Date() }
    await renderShareImage({ title: 'a', excerpt: 'b' }, env)
    expect(logos).toBe(0)
    await renderShareImage({ title: 'a', fullText: 'b', mode: 'long' }, env)
    expect(logos).toBe(1)
    expect(canvas.width).toBe(1125)
  })

  it('rejects when the QR code or the encoding fails', async () => {
    const { canvas } = fakeCanvas()
    await expect(
      renderShareImage({ title: 'a' }, { createCanvas: () => canvas, qrCode: async () => Promise.reject(new Error('qr too long')) }),
    ).rejects.toThrow('qr too long')
    const blank = fakeCanvas('data:,').canvas
    await expect(renderShareImage({ title: 'a' }, { createCanvas: () => blank, qrCode: async () => QR })).rejects.toThrow('图片编码失败')
  })

  it.each([
    ['a short image keeps the device ratio', 750, 2000, 2, 2],
    ['a height over 65,535 at ratio 2 lowers it', 750, 40_000, 2, 1.63],
    ['at a high device ratio the area limit lowers it first', 750, 10_000, 6, 5.98],
    ['a ratio below 2 is lowered the same way', 750, 50_000, 1.5, 1.31],
  ])('canvas limit: %s', (_label, width, height, wanted, expected) => {
    const r = fitPixelRatio(width, height, wanted)
    expect(r).toBe(expected)
    expect(Math.round(height * r)).toBeLessThanOrEqual(65_535)
    expect(Math.round(width * r) * Math.round(height * r)).toBeLessThanOrEqual(268_435_456)
  })

  it('refuses an image too tall even at ratio 1 instead of encoding an empty one', async () => {
    expect(() => fitPixelRatio(750, 70_000, 2)).toThrow('超出了画布上限')
    const { canvas } = fakeCanvas()
    // 25 px text wraps 26 characters a line: 2,000 paragraphs of one line are 124,000 pixels high.
    const fullText = Array(2000).fill('字').join('\n')
    await expect(
      renderShareImage({ title: 't', fullText, mode: 'long' }, { pixelRatio: 2, createCanvas: () => canvas, qrCode: async () => QR, logo: async () => null }),
    ).rejects.toThrow('超出了画布上限')
  })

  it('draws a long text at the lowered ratio, the QR code included', async () => {
    const { canvas, rec } = fakeCanvas()
    const asked: number[] = []
    const fullText = Array(600).fill('字').join('\n') // 600 × 62 + 590 pixels high
    await renderShareImage(
      { title: 't', fullText, mode: 'long' },
      { pixelRatio: 2, createCanvas: () => canvas, qrCode: async (_u, r) => (asked.push(r), QR), logo: async () => null },
    )
    const ratio = asked[0]
    expect(ratio).toBeLessThan(2)
    expect(ratio).toBeGreaterThanOrEqual(1)
    expect(rec.transforms).toEqual([[ratio, 0, 0, ratio, 0, 0]])
    expect(canvas.height).toBeLessThanOrEqual(65_535)
  })

  it('formats the date and the site domain', () => {
    expect(shareDate(new Date(2027, 0, 9))).toBe('2027.01.09')
    expect(siteDomain('https://inkden.example:8443/x')).toBe('inkden.example:8443')
  })
})
