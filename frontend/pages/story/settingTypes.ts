// World-building display rules: the seven setting types, importance bands, alias clean-up and form requests.
import { SETTING_TYPES, type Setting, type SettingOutlineRef, type SettingType } from '@/api/worldbuilding'
import { formatDate } from '@/shared/dates'

export interface SettingTypeInfo {
  key: SettingType
  label: string
  short: string
  example: string
  /** Label of the AI image action, or null for types without images. */
  imageAction: string | null
}

export const SETTING_TYPE_INFO: readonly SettingTypeInfo[] = [
  { key: 'character', label: '人物档案', short: '人物', example: '陈道之 · 主角', imageAction: 'AI 生成立绘' },
  { key: 'place', label: '场景', short: '场景', example: '青冥山 · 主角故乡', imageAction: 'AI 生成场景图' },
  { key: 'world', label: '世界观', short: '世界观', example: '青冥大陆', imageAction: 'AI 生成世界观图' },
  { key: 'system', label: '功法体系', short: '功法体系', example: '气炁九转', imageAction: null },
  { key: 'faction', label: '组织势力', short: '组织势力', example: '苍穹宗', imageAction: 'AI 生成势力徽章' },
  { key: 'item', label: '道具器物', short: '道具', example: '诛仙剑', imageAction: 'AI 生成物品图' },
  { key: 'timeline', label: '时间线', short: '时间线', example: '元启 0 年 · 大裂变', imageAction: null },
]

export function isSettingType(value: unknown): value is SettingType {
  return typeof value === 'string' && (SETTING_TYPES as readonly string[]).includes(value)
}

export function typeInfo(type: string): SettingTypeInfo | undefined {
  return SETTING_TYPE_INFO.find((t) => t.key === type)
}

export function typeLabel(type: string): string {
  return typeInfo(type)?.label ?? type
}

/** Short label of the trash rows; an unknown key is shown raw. */
export function shortTypeLabel(type: string): string {
  return typeInfo(type)?.short ?? type
}

export function namePlaceholder(type: string): string {
  return `例如：${typeInfo(type)?.example ?? '陈某某'}`
}

export type ImportanceBand = 'high' | 'mid' | 'low'

export function importanceBand(importance: number): ImportanceBand {
  if (importance >= 8) return 'high'
  if (importance >= 4) return 'mid'
  return 'low'
}

/** The image shown for a setting: the chosen face, else the cover. */
export function settingImage(setting: Pick<Setting, 'meta' | 'cover_url'>): string {
  const face = setting.meta?.face
  return (typeof face === 'string' && face) || setting.cover_url || ''
}

/** Aliases as saved: trimmed, no empty entries, first occurrence of repeats kept, at most 20. */
export function normaliseAliases(aliases: readonly string[]): string[] {
  const seen = new Set<string>()
  const result: string[] = []
  for (const raw of aliases) {
    const alias = raw.trim()
    if (!alias || seen.has(alias)) continue
    seen.add(alias)
    result.push(alias)
    if (result.length === 20) break
  }
  return result
}

export interface SettingFormValue {
  name: string
  aliases: string[]
  summary: string
  content: string
  importance: number
}

export function emptySettingForm(): SettingFormValue {
  return { name: '', aliases: [], summary: '', content: '', importance: 5 }
}

export function formFromSetting(setting: Setting): SettingFormValue {
  return {
    name: setting.name ?? '',
    aliases: [...(setting.aliases ?? [])],
    summary: setting.summary ?? '',
    content: setting.content ?? '',
    importance: Number(setting.importance) || 5,
  }
}

/** The saved fields; an emptied summary or description is left out so it is never cleared on the service. */
export function settingRequestFields(form: SettingFormValue) {
  const summary = form.summary.trim()
  const content = form.content.trim()
  return {
    name: form.name.trim(),
    aliases: normaliseAliases(form.aliases),
    summary: summary || undefined,
    content: content || undefined,
    importance: form.importance,
  }
}

const REF_KINDS: Record<string, string> = {
  character_root: '角色卡来源',
  background_root: '背景设定来源',
  chapter_ref: '章节引用',
}

export function refKindLabel(kind: string): string {
  return REF_KINDS[kind] ?? kind
}

/** Where in the outline the reference sits: " · 第 n 章" with the chapter title when known. */
export function refChapterText(ref: SettingOutlineRef): string {
  if (ref.chapter_index === null || ref.chapter_index === undefined) return ''
  const title = ref.chapter_title ? `「${ref.chapter_title}」` : ''
  return ` · 第 ${ref.chapter_index + 1} 章${title}`
}

/** A timestamp as a local date ("2026年12月15日"), or '' when missing. */
export function localDate(iso: string | undefined): string {
  return formatDate(iso)
}
