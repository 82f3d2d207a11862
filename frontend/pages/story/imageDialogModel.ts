// Rules of the two setting image dialogs that hold no view state: what they open with, the requests they send and
// the warning about withheld images.
import type { Setting } from '@/api/worldbuilding'
import { ADVANCED_FIELD_LABELS, ADVANCED_FIELDS_BY_TYPE, defaultStyleForType, type ImageRequest } from '@/api/settingImages'

export const IMAGE_TYPES = ['character', 'place', 'world', 'faction', 'item']

/** The main image of a setting: `face` of `meta`, else `cover_url`. */
export function mainImage(s: Setting | null | undefined): string {
  const face = s?.meta?.face
  return (typeof face === 'string' && face) || s?.cover_url || ''
}

/** Appearance details the setting already has (trimmed, non-empty). */
export function knownAppearance(s: Setting | null | undefined): Record<string, string> {
  const out: Record<string, string> = {}
  for (const f of ADVANCED_FIELD_LABELS) {
    const v = s?.meta?.[f.key]
    if (typeof v === 'string' && v.trim()) out[f.key] = v.trim()
  }
  return out
}

function filled(details: Record<string, string>): Record<string, string> {
  const out: Record<string, string> = {}
  for (const [k, v] of Object.entries(details)) if (v.trim()) out[k] = v.trim()
  return out
}

export interface PortraitForm {
  style: string
  pose: string
  hint: string
  count: number
  details: Record<string, string>
}

export function portraitRequest(form: PortraitForm): ImageRequest {
  return {
    style: form.style,
    pose: form.pose,
    user_hint: form.hint,
    count: form.count,
    advanced: filled(form.details),
    auto_extract: true,
    apply_as_face: false,
  }
}

export interface SimpleForm {
  style: string
  hint: string
  count: number
  details: Record<string, string>
}

export function simpleRequest(form: SimpleForm): ImageRequest {
  return { style: form.style, user_hint: form.hint, count: form.count, advanced: filled(form.details), apply_as_face: false }
}

/** The simple dialog's form as it opens for a setting type. */
export function simpleFormFor(type: string): SimpleForm {
  const details: Record<string, string> = {}
  for (const f of ADVANCED_FIELDS_BY_TYPE[type] ?? []) details[f.key] = ''
  return { style: defaultStyleForType(type), hint: '', count: 1, details }
}

export function simpleKind(type: string): string {
  return type === 'place' ? '场景图' : type === 'world' ? '世界观图' : type === 'faction' ? '势力徽章' : '物品图'
}

export function hintPlaceholder(type: string): string {
  if (type === 'place') return '如：黄昏 / 烟雾弥漫 / 月光下'
  if (type === 'world') return '如：浮岛 / 巨大裂缝 / 第三纪元末'
  if (type === 'faction') return '如：火焰围绕 / 金色光晕'
  return '如：散发寒气 / 上古铭文'
}

/** The warning about withheld images, or null when none were withheld. */
export function blockedWarning(blocked: number, received: number): string | null {
  if (blocked <= 0) return null
  return received > 0 ? `本次有 ${blocked} 张图因不符合平台规范被屏蔽（未扣配额）` : '生成的图均不符合平台规范，已全部屏蔽（未扣配额）'
}
