// Pictures of world-building settings: portraits, turnaround sheets, scene/world/emblem/item pictures, reference
// pictures and the main image; with the style, pose and detail vocabularies the dialogs offer.
import { api, type ApiEnvelope } from '@/core/http'

export interface Choice {
  value: string
  label: string
}
export interface PoseChoice extends Choice {
  hint: string
}
export interface DetailField {
  key: string
  label: string
  placeholder: string
}

export const CHARACTER_STYLES: Choice[] = [
  { value: 'anime', label: '二次元' },
  { value: 'realistic', label: '写实' },
  { value: 'guofeng', label: '国风' },
  { value: 'ink', label: '水墨' },
  { value: 'cg', label: 'CG 厚涂' },
]

export const STYLES_BY_TYPE: Record<string, Choice[]> = {
  character: CHARACTER_STYLES,
  place: [
    { value: 'cinematic', label: '电影概念' },
    { value: 'anime', label: '动画背景' },
    { value: 'realistic', label: '写实' },
    { value: 'guofeng', label: '国风' },
    { value: 'ink', label: '水墨' },
  ],
  world: [
    { value: 'epic', label: '史诗概念' },
    { value: 'anime', label: '动画风' },
    { value: 'realistic', label: '写实' },
    { value: 'guofeng', label: '国风' },
    { value: 'cyberpunk', label: '赛博朋克' },
  ],
  faction: [
    { value: 'heraldic', label: '徽章' },
    { value: 'guofeng', label: '国风' },
    { value: 'flat', label: '扁平 logo' },
    { value: 'fantasy', label: '奇幻' },
    { value: 'dark', label: '暗黑' },
  ],
  item: [
    { value: 'game_asset', label: '游戏资产' },
    { value: 'realistic', label: '实物摄影' },
    { value: 'guofeng', label: '国风' },
    { value: 'anime', label: '动画' },
    { value: 'painterly', label: '油画' },
  ],
}

/** The first style of the type, `anime` for a type without styles. */
export function defaultStyleForType(type: string): string {
  return STYLES_BY_TYPE[type]?.[0]?.value ?? 'anime'
}

export const POSE_PRESETS: PoseChoice[] = [
  { value: 'portrait_half_front', label: '半身正面', hint: '正脸 / 头肩 / 默认' },
  { value: 'portrait_3quarter', label: '3/4 侧面', hint: '微侧 / 头肩' },
  { value: 'portrait_half_side', label: '半身侧面', hint: '纯侧脸 / 头肩' },
  { value: 'portrait_closeup', label: '近脸特写', hint: '面部放大 / 强调眼睛' },
  { value: 'portrait_full', label: '全身立绘', hint: '头到脚 / 标准立绘' },
  { value: 'portrait_action', label: '动作姿态', hint: '动态 / 战斗 / 戏剧性' },
]

export const ADVANCED_FIELD_LABELS: DetailField[] = [
  { key: 'hair_style', label: '发型', placeholder: '马尾 / 短发 / 双马尾 / 银白长发披肩' },
  { key: 'hair_color', label: '发色', placeholder: '银白 / 黑色 / 栗棕' },
  { key: 'eye_shape', label: '眼型', placeholder: '丹凤眼 / 圆眼 / 桃花眼' },
  { key: 'eye_color', label: '眼睛颜色', placeholder: '碧绿 / 琥珀色 / 漆黑' },
  { key: 'nose_shape', label: '鼻型', placeholder: '挺鼻 / 小巧 / 鹰钩鼻' },
  { key: 'mouth_shape', label: '嘴型', placeholder: '樱桃小口 / 薄唇 / 抿唇' },
  { key: 'face_features', label: '面部特征', placeholder: '泪痣 / 雀斑 / 一道疤痕' },
  { key: 'accessories', label: '装饰物', placeholder: '玉冠 / 耳坠 / 发簪' },
  { key: 'outfit', label: '服饰', placeholder: '素白衣裙 / 玄色长袍 / 现代制服' },
  { key: 'other', label: '其他', placeholder: '气质冷艳 / 站姿挺拔' },
]

export const ADVANCED_FIELDS_BY_TYPE: Record<string, DetailField[]> = {
  place: [
    { key: 'geo_type', label: '地理类型', placeholder: '城市 / 森林 / 宫殿 / 沙漠' },
    { key: 'time_of_day', label: '时间段', placeholder: '黎明 / 正午 / 黄昏 / 夜晚' },
    { key: 'weather', label: '天气', placeholder: '晴 / 雨 / 雪 / 雾' },
    { key: 'season', label: '季节', placeholder: '春 / 夏 / 秋 / 冬' },
    { key: 'atmosphere', label: '氛围', placeholder: '神秘 / 温馨 / 恐怖 / 史诗' },
    { key: 'architecture', label: '建筑风格', placeholder: '古典 / 中世纪 / 中式古建 / 未来' },
    { key: 'key_features', label: '标志性元素', placeholder: '灯塔 / 大钟 / 神坛 / 巨树' },
  ],
  world: [
    { key: 'world_type', label: '世界类型', placeholder: '大陆 / 星球 / 修真界 / 异世界' },
    { key: 'era', label: '时代背景', placeholder: '上古 / 中古 / 近代 / 未来' },
    { key: 'civilization', label: '主要文明', placeholder: '玄幻仙侠 / 西方魔法 / 蒸汽朋克' },
    { key: 'geography', label: '主要地理', placeholder: '山脉 / 海洋 / 沙漠 / 浮岛' },
    { key: 'mood', label: '总体基调', placeholder: '史诗 / 凋零 / 繁荣 / 神秘' },
  ],
  faction: [
    { key: 'totem', label: '图腾', placeholder: '龙 / 凤 / 剑 / 莲花' },
    { key: 'color', label: '主色调', placeholder: '金 / 朱红 / 玄黑 / 翠绿' },
    { key: 'alignment', label: '阵营倾向', placeholder: '正派 / 邪派 / 中立' },
    { key: 'shape', label: '徽章外形', placeholder: '圆形 / 盾形 / 菱形' },
    { key: 'extras', label: '附加元素', placeholder: '火焰 / 月亮 / 星辰' },
  ],
  item: [
    { key: 'category', label: '物品类型', placeholder: '武器 / 法器 / 丹药 / 书籍' },
    { key: 'material', label: '主要材质', placeholder: '玄铁 / 寒玉 / 神木 / 黄金' },
    { key: 'rarity', label: '稀有度', placeholder: '凡品 / 灵品 / 仙品 / 神品' },
    { key: 'effect', label: '特效', placeholder: '火焰光晕 / 寒气 / 雷光' },
    { key: 'shape', label: '外形特征', placeholder: '长剑 / 圆鼎 / 卷轴 / 玉佩' },
  ],
}

export interface ImageRequest {
  style: string
  pose?: string
  user_hint: string
  count: number
  advanced: Record<string, string>
  auto_extract?: boolean
  apply_as_face: boolean
}

export interface ImageResult {
  image_urls: string[]
  extracted?: Record<string, string>
  audit_blocked: number
}

const base = '/api/mobile/worldbuild/settings'

export async function generateSettingImage(id: number, request: ImageRequest): Promise<ImageResult> {
  const res = await api.post<ApiEnvelope<Partial<ImageResult>>>(`${base}/${id}/generate-image`, request, { timeout: 180_000 })
  const d = res.data?.data ?? {}
  return {
    image_urls: Array.isArray(d.image_urls) ? d.image_urls : [],
    extracted: d.extracted && typeof d.extracted === 'object' ? d.extracted : undefined,
    audit_blocked: typeof d.audit_blocked === 'number' ? d.audit_blocked : 0,
  }
}

export async function generateSettingTurnaround(id: number, hint?: string): Promise<{ turnaround?: string }> {
  const res = await api.post<ApiEnvelope<{ turnaround?: string }>>(
    `${base}/${id}/generate-turnaround`,
    hint ? { user_hint: hint } : {},
    { timeout: 180_000 },
  )
  return res.data?.data ?? {}
}

export async function uploadSettingReference(id: number, file: File): Promise<{ reference_images?: string[] }> {
  const form = new FormData()
  form.append('image', file, file.name)
  const res = await api.post<ApiEnvelope<{ reference_images?: string[] }>>(`${base}/${id}/reference-image`, form, {
    timeout: 60_000,
    headers: { 'Content-Type': 'multipart/form-data' },
  })
  return res.data?.data ?? {}
}

export async function deleteSettingReference(id: number, index: number): Promise<{ reference_images?: string[] }> {
  const res = await api.delete<ApiEnvelope<{ reference_images?: string[] }>>(`${base}/${id}/reference-image`, {
    params: { index },
  })
  return res.data?.data ?? {}
}

export async function setSettingFace(id: number, url: string): Promise<void> {
  await api.post(`${base}/${id}/set-face`, { url })
}
