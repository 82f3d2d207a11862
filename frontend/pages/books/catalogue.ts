// Tables shared by the book dialogs (channels, genres, statuses, keywords) and the revenue estimate.
import type { RevenueConfig } from '@/api/books'

export interface Choice {
  id: number
  label: string
}

export const CHANNELS: readonly Choice[] = [
  { id: 1, label: '男频' },
  { id: 2, label: '女频' },
  { id: 3, label: '不限' },
]

export const GENRES: readonly Choice[] = [
  { id: 1, label: '玄幻' },
  { id: 2, label: '奇幻' },
  { id: 3, label: '仙侠' },
  { id: 4, label: '武侠' },
  { id: 5, label: '都市' },
  { id: 6, label: '历史' },
  { id: 7, label: '军事' },
  { id: 8, label: '科幻' },
  { id: 9, label: '游戏' },
  { id: 10, label: '体育' },
  { id: 11, label: '言情' },
  { id: 12, label: '古言' },
  { id: 13, label: '现言' },
  { id: 14, label: '纯爱' },
  { id: 15, label: '现实' },
  { id: 16, label: '悬疑' },
  { id: 17, label: '诡异' },
  { id: 18, label: '短篇' },
]

export const SERIAL_STATUSES: readonly Choice[] = [
  { id: 0, label: '连载中' },
  { id: 1, label: '已完结' },
  { id: 2, label: '暂停' },
]

export const BOOK_KEYWORDS: readonly string[] = [
  '热血', '爽文', '逆袭', '系统', '重生', '穿越', '修真', '修仙', '都市', '校园', '职场',
  '反派', '群像', '智斗', '权谋', '宫斗', '无敌', '种田', '萌宠', '日常', '末世', '机甲',
]

export const MAX_KEYWORDS = 5

export interface WordTarget {
  value: number
  label: string
  remark: string
}

export const WORD_TARGETS: readonly WordTarget[] = [
  { value: 0, label: '不设目标', remark: '不设目标，按节奏写' },
  { value: 100000, label: '10 万字', remark: '10万 = 签约门槛' },
  { value: 300000, label: '30 万字', remark: '30万 = 站内推荐线' },
  { value: 1000000, label: '100 万字', remark: '100万 = 长篇成熟' },
  { value: 2000000, label: '200 万字', remark: '200万 = 大长篇' },
]

export function channelLabel(type: number | undefined): string {
  return CHANNELS.find((c) => c.id === (type || 1))?.label ?? '男频'
}

export function genreLabel(categoryId: number | undefined): string | undefined {
  return GENRES.find((g) => g.id === categoryId)?.label
}

/** A number read from a value that may be text, missing or empty; anything unreadable is 0. */
function num(value: unknown): number {
  if (value === null || value === undefined || value === '') return 0
  const n = typeof value === 'number' ? value : Number(value)
  return Number.isFinite(n) ? n : 0
}

/** Estimated earnings in yuan for `characters` written under `config`. */
export function estimateRevenue(config: Partial<RevenueConfig>, characters: unknown): number {
  const w = Math.max(0, num(characters))
  const share = (x: number) =>
    (x / 1000) * num(config.share_price_per_kword) * num(config.share_avg_subs) * (num(config.share_split_percent) / 100)
  switch (config.mode) {
    case 'flat':
      return (w / 1000) * num(config.flat_price_per_kword)
    case 'share':
      return share(w)
    case 'mixed': {
      const f = Math.min(w, Math.max(0, num(config.mixed_flat_words)))
      const rest = Math.max(0, w - f)
      return (f / 1000) * num(config.flat_price_per_kword) + share(rest)
    }
    default:
      return 0
  }
}

/** The estimate as shown: "¥ " and two decimals. */
export function formatRevenue(yuan: number): string {
  return `¥ ${yuan.toFixed(2)}`
}
