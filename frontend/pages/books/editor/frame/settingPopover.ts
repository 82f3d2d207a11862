// The popover of a clicked setting reference: where it opens and what it loads. Both loads run together; a
// failed setting read means the setting is gone, failed mentions mean none.
import type { Setting, SettingMentions } from '@/api/worldbuilding'
import type { Size } from './contextMenu'

export const POPOVER_WIDTH = 380
export const POPOVER_HEIGHT = 400

/** The popover's corner: under the cursor, kept inside the window; centred near the top without a cursor. */
export function referencePopoverPosition(cursor: { left: number; bottom: number } | null, win: Size): { x: number; y: number } {
  if (!cursor) return { x: win.width / 2 - POPOVER_WIDTH / 2, y: 120 }
  const x = Math.max(20, Math.min(cursor.left, win.width - POPOVER_WIDTH))
  const y = Math.min(cursor.bottom + 8, win.height - POPOVER_HEIGHT)
  return { x, y }
}

export interface ReferencePopoverState {
  visible: boolean
  loading: boolean
  x: number
  y: number
  /** What the click reported, shown until the setting arrives. */
  type: string
  setting: Setting | null
  mentions: SettingMentions
}

export interface ReferenceCalls {
  getSetting(id: number): Promise<Setting>
  listSettingMentions(id: number): Promise<SettingMentions>
}

export interface ReferenceData {
  setting: Setting | null
  mentions: SettingMentions
}

export async function loadReference(calls: ReferenceCalls, id: number): Promise<ReferenceData> {
  const [setting, mentions] = await Promise.all([
    calls.getSetting(id).then(
      (s) => s ?? null,
      () => null,
    ),
    calls.listSettingMentions(id).catch(() => ({ items: [], total_chapters: 0, total_mentions: 0 })),
  ])
  return { setting, mentions }
}

/** The head icon of a setting type; any other type shows the character's. */
export const REFERENCE_ICONS: Record<string, string> = {
  character: '👤',
  place: '📍',
  faction: '🏛',
  item: '🗡',
  system: '⚙',
  world: '🌏',
  timeline: '⏳',
}

export function referenceIcon(type: string | undefined): string {
  return (type && REFERENCE_ICONS[type]) || REFERENCE_ICONS.character
}
