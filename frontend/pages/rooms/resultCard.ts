// The shareable result card of a finished room: a tall image drawn on a canvas from the result alone, copied to the
// clipboard or saved as a PNG.
import type { RoomResult } from '@/api/rooms'
import { settings } from '@/core/settings'
import { savePngFile } from '@/shared/files'
import { cheatFlag, medalPlace, MEDALS } from './roomLogic'

export const CARD_WIDTH = 750
export const CARD_HEADER = 320
export const CARD_ROW = 96
export const CARD_FOOTER = 130
export const MAX_CARD_RATIO = 2

const SANS = '-apple-system, "PingFang SC", "Noto Sans CJK SC", "Helvetica Neue", sans-serif'
const SERIF = '"Songti SC", "Noto Serif CJK SC", "STSong", serif'

export function cardHeight(rankings: number): number {
  return CARD_HEADER + CARD_ROW * rankings + CARD_FOOTER
}

/** The canvas scale: the device pixel ratio capped at 2, 1 when none is reported. */
export function cardPixelRatio(devicePixelRatio: number | null | undefined): number {
  const r = Number(devicePixelRatio)
  return r > 0 && Number.isFinite(r) ? Math.min(MAX_CARD_RATIO, r) : 1
}

/** The site domain printed in the footer: the host name of the public web address. */
export function siteDomain(webUrl: string = settings.web_url): string {
  try {
    return new URL(webUrl).host
  } catch {
    return webUrl
  }
}

/** The parts of the 2D context the card uses (a subset, so tests can record the drawing). */
export type CardContext = Pick<
  CanvasRenderingContext2D,
  | 'fillStyle'
  | 'strokeStyle'
  | 'font'
  | 'textAlign'
  | 'textBaseline'
  | 'lineWidth'
  | 'fillRect'
  | 'fillText'
  | 'beginPath'
  | 'closePath'
  | 'arc'
  | 'arcTo'
  | 'moveTo'
  | 'lineTo'
  | 'fill'
  | 'stroke'
  | 'save'
  | 'restore'
  | 'createLinearGradient'
>

function roundedRect(ctx: CardContext, x: number, y: number, w: number, h: number, r: number): void {
  const radius = Math.min(r, w / 2, h / 2)
  ctx.beginPath()
  ctx.moveTo(x + radius, y)
  ctx.arcTo(x + w, y, x + w, y + h, radius)
  ctx.arcTo(x + w, y + h, x, y + h, radius)
  ctx.arcTo(x, y + h, x, y, radius)
  ctx.arcTo(x, y, x + w, y, radius)
  ctx.closePath()
}

function circle(ctx: CardContext, x: number, y: number, r: number, fill: string): void {
  ctx.beginPath()
  ctx.arc(x, y, r, 0, Math.PI * 2)
  ctx.fillStyle = fill
  ctx.fill()
}

function text(ctx: CardContext, value: string, x: number, y: number, font: string, fill: string, align: CanvasTextAlign = 'center'): void {
  ctx.font = font
  ctx.fillStyle = fill
  ctx.textAlign = align
  ctx.fillText(value, x, y)
}

/** Draws the card in layout pixels (the caller scales the context for the pixel ratio). */
export function drawResultCard(ctx: CardContext, result: RoomResult, domain: string = siteDomain()): void {
  const W = CARD_WIDTH
  const rankings = result.rankings ?? []
  const n = rankings.length
  const H = cardHeight(n)
  const room = result.room ?? ({} as RoomResult['room'])
  ctx.textBaseline = 'alphabetic'

  // 1. Background.
  const bg = ctx.createLinearGradient(0, 0, 0, H)
  bg.addColorStop(0, '#1a1c2c')
  bg.addColorStop(1, '#2a1735')
  ctx.fillStyle = bg
  ctx.fillRect(0, 0, W, H)
  circle(ctx, W - 60, 60, 200, 'rgba(255, 107, 157, 0.08)')
  circle(ctx, 40, H - 60, 220, 'rgba(155, 93, 229, 0.08)')

  // 2–7. Header.
  text(ctx, '墨巢 · 拼字房间', W / 2, 50, `16px ${SANS}`, 'rgba(255, 255, 255, 0.7)')
  const code = Array.from(room.room_code ?? '')
  const firstX = W / 2 - ((code.length - 1) * 90) / 2
  code.forEach((ch, i) => text(ctx, ch, firstX + i * 90, 145, `bold 78px ${SERIF}`, '#ff6b9d'))
  text(ctx, room.name ?? '', W / 2, 195, `bold 26px ${SANS}`, '#ffffff')
  const meta = [
    ...(room.theme ? [room.theme] : []),
    `${room.duration_minutes ?? 0} 分钟`,
    `${n} 人`,
    `合计 ${result.total_words ?? 0} 字`,
  ].join('  ·  ')
  text(ctx, meta, W / 2, 225, `14px ${SANS}`, 'rgba(255, 255, 255, 0.5)')
  if (room.mood_text) text(ctx, `“${room.mood_text}”`, W / 2, 255, `italic 14px ${SERIF}`, '#ff6b9d')
  ctx.strokeStyle = 'rgba(255, 255, 255, 0.1)'
  ctx.lineWidth = 1
  ctx.beginPath()
  ctx.moveTo(60, 295)
  ctx.lineTo(W - 60, 295)
  ctx.stroke()
  text(ctx, '· 战  绩 ·', W / 2, 312, `13px ${SANS}`, 'rgba(255, 255, 255, 0.5)')

  // 8. Rows.
  const M = Math.max(1, ...rankings.map((r) => Number(r.words) || 0))
  rankings.forEach((r, i) => {
    const y = CARD_HEADER + CARD_ROW * i
    const out = r.cheat_status === 'confirmed'
    // A writer marked suspect or confirmed takes no medal and no winner's band.
    const medal = medalPlace(r.cheat_status, i)
    if (medal === 0) {
      const band = ctx.createLinearGradient(60, 0, W - 60, 0)
      band.addColorStop(0, 'rgba(255, 215, 0, 0.18)')
      band.addColorStop(1, 'rgba(255, 215, 0, 0)')
      ctx.fillStyle = band
      ctx.fillRect(60, y + 10, W - 120, 76)
    }
    if (out) text(ctx, '✕', 105, y + 60, `32px ${SANS}`, '#f87171')
    else if (medal !== null) text(ctx, MEDALS[medal], 105, y + 60, `38px ${SANS}`, '#ffffff')
    else text(ctx, `#${i + 1}`, 105, y + 60, `bold 22px ${SANS}`, 'rgba(255, 255, 255, 0.45)')

    circle(ctx, 175, y + 48, 26, out ? '#444' : '#ff6b9d33')
    ctx.textBaseline = 'middle'
    text(ctx, Array.from(r.name ?? '')[0] ?? '?', 175, y + 48, `bold 20px ${SERIF}`, out ? '#888' : '#ff6b9d')
    ctx.textBaseline = 'alphabetic'

    let label = r.name ?? ''
    if (r.is_host) label += '  · 房主'
    const flag = cheatFlag(r.cheat_status)
    if (flag && !out) label += `  ${flag.text}`
    text(ctx, label, 215, y + 38, `bold 20px ${SANS}`, out ? 'rgba(255, 255, 255, 0.4)' : '#ffffff', 'left')

    roundedRect(ctx, 215, y + 56, 360, 14, 7)
    ctx.fillStyle = 'rgba(255, 255, 255, 0.08)'
    ctx.fill()
    if (!out) {
      const width = Math.max(8, ((Number(r.words) || 0) / M) * 360)
      const bar = ctx.createLinearGradient(215, 0, 215 + width, 0)
      bar.addColorStop(0, '#ff6b9d')
      bar.addColorStop(1, '#fbbf24')
      roundedRect(ctx, 215, y + 56, width, 14, 7)
      ctx.fillStyle = bar
      ctx.fill()
    }
    text(ctx, String(r.words ?? 0), W - 70, y + 50, `bold 28px ${SERIF}`, out ? '#666' : '#ffffff', 'right')
    text(ctx, `${r.wpm ?? 0} 字/分`, W - 70, y + 70, `12px ${SANS}`, out ? '#666' : 'rgba(255, 255, 255, 0.5)', 'right')
  })

  // 9. Footer.
  const F = CARD_HEADER + CARD_ROW * n
  ctx.fillStyle = 'rgba(255, 255, 255, 0.06)'
  ctx.fillRect(0, F + 30, W, H - (F + 30))
  text(ctx, `墨巢 · ${domain}`, W / 2, F + 75, `bold 18px ${SANS}`, 'rgba(255, 255, 255, 0.7)')
  text(ctx, '一群作家正在拼字 · 输入成语码加入', W / 2, F + 100, `12px ${SANS}`, 'rgba(255, 255, 255, 0.4)')
}

/** Sizes the canvas for the result at the (capped) pixel ratio and draws the card on it. */
export function renderResultCard(
  canvas: HTMLCanvasElement,
  result: RoomResult,
  devicePixelRatio: number | null | undefined = typeof window !== 'undefined' ? window.devicePixelRatio : 1,
): boolean {
  const ratio = cardPixelRatio(devicePixelRatio)
  const height = cardHeight(result.rankings?.length ?? 0)
  canvas.width = Math.round(CARD_WIDTH * ratio)
  canvas.height = Math.round(height * ratio)
  const ctx = canvas.getContext('2d')
  if (!ctx) return false
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0)
  drawResultCard(ctx, result)
  return true
}

function canvasBlob(canvas: HTMLCanvasElement): Promise<Blob> {
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error('图片编码失败'))), 'image/png')
  })
}

/** Writes the card to the clipboard as one image/png item. Rejects when the clipboard or the encoding fails. */
export async function copyCardToClipboard(canvas: HTMLCanvasElement): Promise<void> {
  if (typeof ClipboardItem === 'undefined' || !navigator.clipboard?.write) throw new Error('image clipboard unavailable')
  // The blob is handed over as a promise so the write starts within the click that asked for it.
  await navigator.clipboard.write([new ClipboardItem({ 'image/png': canvasBlob(canvas) })])
}

export function cardFileName(roomCode: string | null | undefined, now: number = Date.now()): string {
  return `战绩-${roomCode || 'room'}-${now}.png`
}

/** Saves the card as a PNG (save dialog in the shell, a download elsewhere). */
export function saveCard(canvas: HTMLCanvasElement, roomCode: string | null | undefined): Promise<string | null> {
  return savePngFile(canvas.toDataURL('image/png'), cardFileName(roomCode))
}
