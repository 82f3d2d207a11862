// UI kit configuration: brand colours and font list, light and dark; the provider settings the shell and the
// discrete toasts and dialogs share.
//
// The dark theme carries every component's dark variables. It is loaded the first time dark mode is used (before
// the first mount when the writer left the app in dark mode), so the light boot path never loads it.
import type { ConfigProviderProps, GlobalTheme, GlobalThemeOverrides } from 'naive-ui'
import { shallowRef } from 'vue'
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

const darkTheme = shallowRef<GlobalTheme | null>(null)
let darkLoad: Promise<void> | null = null

/** Loads the dark theme once; the providers switch to it when it arrives. */
export function loadDarkTheme(): Promise<void> {
  darkLoad ??= import('naive-ui/es/themes/dark')
    .then((m) => {
      darkTheme.value = m.darkTheme
    })
    .catch((err: unknown) => {
      darkLoad = null
      console.error('[Theme] dark theme failed to load', err)
    })
  return darkLoad
}

/** Provider settings for a theme mode (also handed to the discrete toasts and dialogs). */
export function providerProps(mode: ThemeMode): ConfigProviderProps {
  if (mode === 'dark' && !darkTheme.value) void loadDarkTheme()
  return { theme: mode === 'dark' ? darkTheme.value : null, themeOverrides }
}

/** What the shell's provider uses now; the discrete toasts and dialogs follow it. */
export const feedbackProviderProps = shallowRef<ConfigProviderProps>({})
