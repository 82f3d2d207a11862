// Display labels of script records.

/** The type badge: "游戏" or "短剧". */
export function scriptBadge(type: string | undefined): string {
  return type === 'short_drama' ? '短剧' : '游戏'
}

export const TIME_SLOTS: { value: string; label: string }[] = [
  { value: 'morning', label: '早' },
  { value: 'noon', label: '午' },
  { value: 'evening', label: '黄昏' },
  { value: 'night', label: '夜' },
]
