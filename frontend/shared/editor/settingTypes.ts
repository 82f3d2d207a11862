// How each kind of setting is shown in the writing surface: a one-letter badge and a colour.

export interface SettingTypeLook {
  letter: string
  color: string
}

export const SETTING_TYPE_LOOK: Record<string, SettingTypeLook> = {
  character: { letter: '人', color: '#A23B33' },
  place: { letter: '地', color: '#446EFA' },
  faction: { letter: '势', color: '#9B5DE5' },
  item: { letter: '物', color: '#D99C24' },
  system: { letter: '体', color: '#26A69A' },
  world: { letter: '界', color: '#4CAF50' },
  timeline: { letter: '时', color: '#607D8B' },
}

/** The look of a type; unknown types borrow the character look. */
export function settingTypeLook(type: string | null | undefined): SettingTypeLook {
  return SETTING_TYPE_LOOK[type ?? ''] ?? SETTING_TYPE_LOOK.character
}
