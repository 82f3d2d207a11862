// The dock's tabs, in rail order.
export type DockTabKey = 'stats' | 'ai' | 'character' | 'place' | 'item' | 'notes' | 'worldbuild'

export const DOCK_TABS: readonly { key: DockTabKey; label: string }[] = [
  { key: 'stats', label: '统计' },
  { key: 'ai', label: 'AI 助手' },
  { key: 'character', label: '人物' },
  { key: 'place', label: '场景' },
  { key: 'item', label: '道具' },
  { key: 'notes', label: '闪念' },
  { key: 'worldbuild', label: '设定' },
]

/** The tabs that show the entity panel, with the panel's type = the key. */
export const ENTITY_TABS = ['character', 'place', 'item'] as const

export function dockTabLabel(key: DockTabKey | null): string {
  return DOCK_TABS.find((t) => t.key === key)?.label ?? ''
}

/** The label of an entity type, "实体" for types without one. */
export function entityLabel(type: string): string {
  return type === 'character' ? '人物' : type === 'place' ? '场景' : type === 'item' ? '道具' : '实体'
}
