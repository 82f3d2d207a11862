// UI kit configuration: brand colours and font list, light and dark.
import { darkTheme, type ConfigProviderProps, type GlobalThemeOverrides } from 'naive-ui'
import type { ThemeMode } from './theme'

export const UI_FONT_FAMILY = '-apple-system, "PingFang SC", "Helvetica Neue", Arial, sans-serif'

export const themeOverrides: GlobalThemeOverrides = {
  common: {
    primaryColor: '#A23B33',
    primaryColorHover: '#8B2D26',
    primaryColorPressed: '#8B2D26',
    primaryColorSuppl: '#8B2D26',
    fontFamily: UI_FONT_FAMILY,
  },
}

/** Provider settings for a theme mode (also handed to the discrete toasts and dialogs). */
export function providerProps(mode: ThemeMode): ConfigProviderProps {
  return { theme: mode === 'dark' ? darkTheme : null, themeOverrides }
}
