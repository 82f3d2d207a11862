// Share images: a passage as a compact card, or a whole chapter, note or work as one tall image, each with the
// product's name and a QR code leading to the download page. Drawn off-screen and handed back as a PNG data URL.
import QRCode from 'qrcode'
import { settings } from '@/core/settings'
import { wrapText } from './wrapText'

export interface ShareRequest {
  title?: string
  /** The passage of the card form. */
  excerpt?: string
  /** The whole text of the long form; the excerpt stands in when it is missing. */
  fullText?: string
  author?: string
  /** One line such as a book name and a character count. */
  meta?: string
  mode?: 'card' | 'long'
}

export const PRODUCT_NAME = '墨巢'
export const UNTITLED = '（无标题）'
export const SLOGAN = '让作家有自己的家'
export const TAGLINE = '安静、专业、不打扰的写作平台'
export const QR_SIZE = 96

export const CARD_WIDTH = 800
export const CARD_MARGIN = 56
export const CARD_TEXT_WIDTH = CARD_WIDTH - 2 * CARD_MARGIN
export const EXCERPT_LIMIT = 360
export const LONG_WIDTH = 750
export const LONG_TEXT_WIDTH = 662

const SERIF = 'serif, "Noto Serif CJK SC", "Source Han Serif SC", "Songti SC", "SimSun"'
const SANS = 'sans-serif, "Noto Sans CJK SC", "Source Han Sans SC", "PingFang SC", "Microsoft YaHei"'
const ACCENT = '#A23B33'
const MUTED = '#8B7B6B'
const INK = '#1F1F1F'
const RULE = '#E8E2D5'

/** The parts of a 2D context the images use (a subset, so tests can record the drawing). */
export type ShareContext = Pick<
  CanvasRenderingContext2D,
  | 'fillStyle'
  | 'strokeStyle'
  | 'font'
  | 'textAlign'
  | 'textBaseline'
  | 'lineWidth'
  | 'fillRect'
  | 'fillText'
  | 'measureText'
  | 'beginPath'
  | 'closePath'
  | 'moveTo'
  | 'lineTo'
  | 'arcTo'
  | 'fill'
  | 'stroke'
  | 'clip'
  | 'save'
  | 'restore'
  | 'drawImage'
  | 'createLinearGradient'
>

/** The card's passage: whitespace runs made single spaces, trimmed, and cut to 360 characters followed by "…". */
export function prepareExcerpt(text: string | null | undefined): string {
  const flat = (text ?? '').replace(/\s+/g, ' ').trim()
  const chars = Array.from(flat)
  return chars.length > EXCERPT_LIMIT ? chars.slice(0, EXCERPT_LIMIT).join('') + '…' : flat
}

/** The long image's paragraphs: split at line breaks, blank ones dropped, each trimmed. */
export function longParagraphs(text: string | null | undefined): string[] {
  return (text ?? '')
    .trim()
    .split(/\r?\n/)
    .map((p) => p.trim())
    .filter((p) => p !== '')
}

export function cardHeight(titleLines: number, hasMeta: boolean, excerptLines: number): number {
  return CARD_MARGIN + 38 * titleLines + 12 + (hasMeta ? 24 : 0) + 18 + 28 * excerptLines + 24 + 140 + CARD_MARGIN
}

export function longHeight(titleLines: number, hasMeta: boolean, paragraphLines: number[]): number {
  const body = paragraphLines.reduce((sum, lines) => sum + 44 * lines + 18, 0)
  return 90 + 124 + 44 + 58 * titleLines + 8 + (hasMeta ? 36 : 0) + 18 + body + 24 + 220 + 44
}

/** The download page the QR code leads to: the public web origin followed by /download. */
export function downloadPageUrl(webUrl: string = settings.web_url): string {
  try {
    return new URL(webUrl).origin + '/download'
  } catch {
    return settings.download_url
  }
}

/** The site domain printed on the long image: the host of the public web address. */
export function siteDomain(webUrl: string = settings.web_url): string {
  try {
    return new URL(webUrl).host
  } catch {
    return webUrl
  }
}

/** Today's date as YYYY.MM.DD. */
export function shareDate(now: Date): string {
  const two = (n: number) => String(n).padStart(2, '0')
  return `${now.getFullYear()}.${two(now.getMonth() + 1)}.${two(now.getDate())}`
}

/** The scale of the drawing: the device pixel ratio, 2 when the web view reports none. */
export function sharePixelRatio(devicePixelRatio: number | null | undefined): number {
  const r = Number(devicePixelRatio)
  return r > 0 && Number.isFinite(r) ? r : 2
}

/** The largest canvas the web views draw: 65,535 pixels a side and 268,435,456 pixels in all. */
export const CANVAS_MAX_SIDE = 65_535
export const CANVAS_MAX_AREA = 268_435_456

function canvasFits(width: number, height: number, ratio: number): boolean {
  const w = Math.round(width * ratio)
  const h = Math.round(height * ratio)
  return w <= CANVAS_MAX_SIDE && h <= CANVAS_MAX_SIDE && w * h <= CANVAS_MAX_AREA
}

/**
 * The pixel ratio an image of this layout size can be drawn at: the wanted one when the canvas fits, else the
 * largest that fits (in hundredths), never below 1. A canvas over the limit would encode as an empty image, so an
 * image that does not fit even at 1 is refused with a message instead.
 */
export function fitPixelRatio(width: number, height: number, wanted: number): number {
  if (canvasFits(width, height, wanted)) return wanted
  const bound = Math.min(wanted, CANVAS_MAX_SIDE / width, CANVAS_MAX_SIDE / height, Math.sqrt(CANVAS_MAX_AREA / (width * height)))
  let r = Math.floor(bound * 100) / 100
  while (r >= 1 && !canvasFits(width, height, r)) r = Math.round((r - 0.01) * 100) / 100
  if (r < 1) throw new Error(`内容太长，图片高 ${Math.round(height)} 像素，超出了画布上限，请分段分享`)
  return r
}

function text(ctx: ShareContext, value: string, x: number, y: number, font: string, fill: string, align: CanvasTextAlign = 'left'): void {
  ctx.font = font
  ctx.fillStyle = fill
  ctx.textAlign = align
  ctx.fillText(value, x, y)
}

function hLine(ctx: ShareContext, x1: number, x2: number, y: number, width: number, colour: string): void {
  ctx.strokeStyle = colour
  ctx.lineWidth = width
  ctx.beginPath()
  ctx.moveTo(x1, y)
  ctx.lineTo(x2, y)
  ctx.stroke()
}

function background(ctx: ShareContext, width: number, height: number, bar: number): void {
  const g = ctx.createLinearGradient(0, 0, 0, height)
  g.addColorStop(0, '#FAF7F2')
  g.addColorStop(1, '#F5EFE3')
  ctx.fillStyle = g
  ctx.fillRect(0, 0, width, height)
  ctx.fillStyle = ACCENT
  ctx.fillRect(0, 0, width, bar)
}

function wrapIn(ctx: ShareContext, font: string, value: string, width: number): string[] {
  ctx.font = font
  return wrapText(ctx, value, width)
}

export interface CardLayout {
  height: number
  titleLines: string[]
  excerptLines: string[]
}

export function layoutCard(ctx: ShareContext, req: ShareRequest): CardLayout {
  const titleLines = wrapIn(ctx, `700 28px ${SERIF}`, req.title || UNTITLED, CARD_TEXT_WIDTH)
  const excerptLines = wrapIn(ctx, `16px ${SERIF}`, prepareExcerpt(req.excerpt), CARD_TEXT_WIDTH)
  return { height: cardHeight(titleLines.length, !!req.meta, excerptLines.length), titleLines, excerptLines }
}

/** Draws the card in layout pixels (the caller scales the context for the pixel ratio). */
export function drawCard(ctx: ShareContext, req: ShareRequest, layout: CardLayout, qr: CanvasImageSource): void {
  const { height, titleLines, excerptLines } = layout
  const x = CARD_MARGIN
  ctx.textBaseline = 'alphabetic'
  background(ctx, CARD_WIDTH, height, 6)
  text(ctx, PRODUCT_NAME, x, 40, `800 14px ${SERIF}`, ACCENT)
  text(ctx, 'INKDEN', 112, 40, `11px ${SANS}`, MUTED)

  let y = 84
  for (const line of titleLines) {
    text(ctx, line, x, y, `700 28px ${SERIF}`, INK)
    y += 38
  }
  if (req.meta) {
    y += 4
    text(ctx, req.meta, x, y, `13px ${SANS}`, MUTED)
    y += 24
  }
  if (excerptLines.length) {
    y += 14
    ctx.fillStyle = ACCENT
    ctx.fillRect(x, y - 18, 3, 28 * excerptLines.length + 6)
    for (const line of excerptLines) {
      text(ctx, line, 70, y, `16px ${SERIF}`, '#3F3F3F')
      y += 28
    }
  }

  const m = height - 176
  hLine(ctx, x, CARD_WIDTH - CARD_MARGIN, m, 0.5, RULE)
  ctx.drawImage(qr, 648, m + 22, QR_SIZE, QR_SIZE)
  text(ctx, `扫码下载 ${PRODUCT_NAME}`, 696, m + 134, `10px ${SANS}`, MUTED, 'center')
  text(ctx, SLOGAN, x, m + 38, `700 18px ${SERIF}`, INK)
  text(ctx, TAGLINE, x, m + 60, `12px ${SANS}`, '#5C5C5C')
  if (req.author) text(ctx, `分享自 @${req.author}`, x, m + 88, `11px ${SANS}`, MUTED)
}

export interface LongLayout {
  height: number
  titleLines: string[]
  paragraphs: string[][]
}

export function layoutLong(ctx: ShareContext, req: ShareRequest): LongLayout {
  const titleLines = wrapIn(ctx, `700 42px ${SERIF}`, req.title || UNTITLED, LONG_TEXT_WIDTH)
  ctx.font = `25px ${SERIF}`
  const paragraphs = longParagraphs(req.fullText || req.excerpt).map((p) => wrapText(ctx, p, LONG_TEXT_WIDTH))
  return {
    height: longHeight(titleLines.length, !!req.meta, paragraphs.map((p) => p.length)),
    titleLines,
    paragraphs,
  }
}

function roundedSquare(ctx: ShareContext, x: number, y: number, size: number, r: number): void {
  ctx.beginPath()
  ctx.moveTo(x + r, y)
  ctx.arcTo(x + size, y, x + size, y + size, r)
  ctx.arcTo(x + size, y + size, x, y + size, r)
  ctx.arcTo(x, y + size, x, y, r)
  ctx.arcTo(x, y, x + size, y, r)
  ctx.closePath()
}

export interface LongExtras {
  qr: CanvasImageSource
  /** The packaged logo, or null when it did not load (a drawn square stands in). */
  logo: CanvasImageSource | null
  now: Date
  domain: string
}

/** Draws the long image in layout pixels. */
export function drawLong(ctx: ShareContext, req: ShareRequest, layout: LongLayout, extras: LongExtras): void {
  const { height, titleLines, paragraphs } = layout
  const x = 44
  const right = LONG_WIDTH - 44
  ctx.textBaseline = 'alphabetic'
  background(ctx, LONG_WIDTH, height, 10)

  ctx.save()
  roundedSquare(ctx, 44, 118, 60, 15)
  ctx.clip()
  if (extras.logo) {
    ctx.drawImage(extras.logo, 44, 118, 60, 60)
  } else {
    ctx.fillStyle = ACCENT
    ctx.fillRect(44, 118, 60, 60)
    ctx.textBaseline = 'middle'
    text(ctx, Array.from(PRODUCT_NAME)[0], 74, 148, `800 32px ${SERIF}`, '#FFFFFF', 'center')
    ctx.textBaseline = 'alphabetic'
  }
  ctx.restore()

  text(ctx, PRODUCT_NAME, 120, 146, `800 24px ${SERIF}`, INK)
  text(ctx, TAGLINE, 120, 168, `14px ${SANS}`, MUTED)
  if (req.author) {
    text(ctx, `@${req.author}`, right, 146, `15px ${SANS}`, '#5C5C5C', 'right')
    text(ctx, shareDate(extras.now), right, 168, `12px ${SANS}`, MUTED, 'right')
  }

  let y = 258
  for (const line of titleLines) {
    text(ctx, line, x, y, `700 42px ${SERIF}`, INK)
    y += 58
  }
  if (req.meta) {
    y += 4
    text(ctx, req.meta, x, y, `17px ${SANS}`, MUTED)
    y += 32
  }
  y += 14
  hLine(ctx, x, 80, y, 0.6, ACCENT)
  y += 14
  // Paragraph lines hang from the top of their line box so the first one clears the rule above it.
  ctx.textBaseline = 'top'
  for (const lines of paragraphs) {
    for (const line of lines) {
      text(ctx, line, x, y, `25px ${SERIF}`, '#2A2A2A')
      y += 44
    }
    y += 18
  }
  ctx.textBaseline = 'alphabetic'

  const h = height - 234
  hLine(ctx, x, right, h, 0.5, RULE)
  ctx.drawImage(extras.qr, 610, h + 30, QR_SIZE, QR_SIZE)
  text(ctx, `扫码下载 ${PRODUCT_NAME}`, 658, h + 148, `13px ${SANS}`, MUTED, 'center')
  text(ctx, SLOGAN, x, h + 62, `700 30px ${SERIF}`, INK)
  text(ctx, `文章来自「${PRODUCT_NAME}」`, x, h + 96, `17px ${SANS}`, '#5C5C5C')
  text(ctx, extras.domain, x, h + 122, `14px ${SANS}`, ACCENT)
}

/** The QR code of the download page, drawn at 96 × the pixel ratio with a one-module margin. */
export async function renderQrCode(url: string, ratio: number): Promise<HTMLCanvasElement> {
  const canvas = document.createElement('canvas')
  await QRCode.toCanvas(canvas, url, {
    width: Math.round(QR_SIZE * ratio),
    margin: 1,
    color: { dark: '#1F1F1FFF', light: '#FFFFFFFF' },
  })
  return canvas
}

/** The packaged logo, or null when it cannot be loaded. */
export function loadLogo(src = '/logo.png'): Promise<HTMLImageElement | null> {
  return new Promise((resolve) => {
    const img = new Image()
    img.onload = () => resolve(img)
    img.onerror = () => resolve(null)
    img.src = src
  })
}

/** What `renderShareImage` draws with; tests replace parts of it. */
export interface ShareEnvironment {
  pixelRatio: number | null | undefined
  createCanvas: () => HTMLCanvasElement
  qrCode: (url: string, ratio: number) => Promise<CanvasImageSource>
  logo: () => Promise<CanvasImageSource | null>
  now: () => Date
}

function defaultEnvironment(): ShareEnvironment {
  return {
    pixelRatio: typeof window !== 'undefined' ? window.devicePixelRatio : undefined,
    createCanvas: () => document.createElement('canvas'),
    qrCode: renderQrCode,
    logo: () => loadLogo(),
    now: () => new Date(),
  }
}

/**
 * Draws the share image of the request (card or long form) and gives it as a PNG data URL. Rejects when the QR code
 * or the encoding fails; the caller reports it.
 */
export async function renderShareImage(req: ShareRequest, env: Partial<ShareEnvironment> = {}): Promise<string> {
  const e = { ...defaultEnvironment(), ...env }
  const canvas = e.createCanvas()
  const ctx = canvas.getContext('2d')
  if (!ctx) throw new Error('无法绘制图片：画布不可用')
  const long = req.mode === 'long'
  // The layout only measures text, so it comes first: its height decides the ratio a long text can be drawn at.
  const layout = long ? layoutLong(ctx, req) : layoutCard(ctx, req)
  const width = long ? LONG_WIDTH : CARD_WIDTH
  const ratio = fitPixelRatio(width, layout.height, sharePixelRatio(e.pixelRatio))
  const [qr, logo] = await Promise.all([e.qrCode(downloadPageUrl(), ratio), long ? e.logo() : Promise.resolve(null)])

  canvas.width = Math.round(width * ratio)
  canvas.height = Math.round(layout.height * ratio)
  // Resizing the canvas resets the context's state, so the scale is set after it.
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0)
  if (long) drawLong(ctx, req, layout as LongLayout, { qr, logo, now: e.now(), domain: siteDomain() })
  else drawCard(ctx, req, layout as CardLayout, qr)

  const url = canvas.toDataURL('image/png')
  if (!url.startsWith('data:image/png')) throw new Error('图片编码失败')
  return url
}
