// Scene template icons drawn as small outline glyphs; an unknown or missing icon shows the general AI mark.
const GLYPHS: Record<string, string> = {
  'flame-outline': '🔥',
  'beaker-outline': '⚗',
  'shield-outline': '⛨',
  'apps-outline': '▦',
  'person-add-outline': '👤',
  'glasses-outline': '👓',
  'chatbubbles-outline': '💬',
  'image-outline': '🖼',
}
export const GENERAL_AI_GLYPH = '✦'
export function sceneIconGlyph(icon: string | undefined | null): string {
  return (icon && GLYPHS[icon]) || GENERAL_AI_GLYPH
}
