// UI kit configuration: brand colours and font list, light and dark. Every toast, dialog and notification of the
// kit goes through these (the shell's provider and the discrete ones of `feedback`), so the kit's own blue never
// shows: its "info" colour is the brand's ink red as well.
//
// The dark theme carries every component's dark variables. It is loaded the first time dark mode is used (before
// the first mount when the writer left the app in dark mode), so the light boot path never loads it.
import type { ConfigProviderProps, GlobalTheme, GlobalThemeOverrides } from 'naive-ui'
import { shallowRef } from 'vue'
import type { ThemeMode } from './theme'

export const UI_FONT_FAMILY = '-apple-system, "PingFang SC", "Helvetica Neue", Arial, sans-serif'

const BRAND = '#A23B33'
const BRAND_DEEP = '#8B2D26'

const brandColours = {
  primaryColor: BRAND,
  primaryColorHover: BRAND_DEEP,
  primaryColorPressed: BRAND_DEEP,
  primaryColorSuppl: BRAND_DEEP,
  infoColor: BRAND,
  infoColorHover: BRAND_DEEP,
  infoColorPressed: BRAND_DEEP,
  infoColorSuppl: BRAND_DEEP,
}

/** White text on the filled brand buttons (the dark kit would put black text there: 3.2:1 on the red). */
const onBrandText = {
  textColorPrimary: '#fff',
  textColorHoverPrimary: '#fff',
  textColorPressedPrimary: '#fff',
  textColorFocusPrimary: '#fff',
  textColorDisabledPrimary: '#fff',
  textColorInfo: '#fff',
  textColorHoverInfo: '#fff',
  textColorPressedInfo: '#fff',
  textColorFocusInfo: '#fff',
  textColorDisabledInfo: '#fff',
}

export const themeOverrides: GlobalThemeOverrides = {
  common: { ...brandColours, fontFamily: UI_FONT_FAMILY },
  Button: onBrandText,
}

/** Filled brand buttons stay the deep brand red in dark theme too, so their white text keeps above 5:1. */
const deepBrandFill = {
  colorPrimary: BRAND,
  colorHoverPrimary: '#B5473E',
  colorPressedPrimary: BRAND_DEEP,
  colorFocusPrimary: '#B5473E',
  colorDisabledPrimary: BRAND,
  borderPrimary: `1px solid ${BRAND}`,
  borderHoverPrimary: '1px solid #B5473E',
  borderPressedPrimary: `1px solid ${BRAND_DEEP}`,
  borderFocusPrimary: '1px solid #B5473E',
  borderDisabledPrimary: `1px solid ${BRAND}`,
  colorInfo: BRAND,
  colorHoverInfo: '#B5473E',
  colorPressedInfo: BRAND_DEEP,
  colorFocusInfo: '#B5473E',
  colorDisabledInfo: BRAND,
  borderInfo: `1px solid ${BRAND}`,
  borderHoverInfo: '1px solid #B5473E',
  borderPressedInfo: `1px solid ${BRAND_DEEP}`,
  borderFocusInfo: '1px solid #B5473E',
  borderDisabledInfo: `1px solid ${BRAND}`,
}

/**
 * Dark: warm surfaces matching the page's own dark tokens instead of the kit's cool greys. The brand red the kit
 * uses for text, outlines and active tabs is lighter here (5.9:1 on the dark page; the deep red is 2.6:1).
 */
const DARK_BRAND_TEXT = '#D67770'
const darkBrandColours = {
  primaryColor: DARK_BRAND_TEXT,
  primaryColorHover: '#E08C85',
  primaryColorPressed: '#C8554C',
  primaryColorSuppl: DARK_BRAND_TEXT,
  infoColor: DARK_BRAND_TEXT,
  infoColorHover: '#E08C85',
  infoColorPressed: '#C8554C',
  infoColorSuppl: DARK_BRAND_TEXT,
}

export const darkThemeOverrides: GlobalThemeOverrides = {
  common: {
    ...darkBrandColours,
    fontFamily: UI_FONT_FAMILY,
    bodyColor: '#161311',
    baseColor: '#161311',
    cardColor: '#1F1B19',
    modalColor: '#231E1B',
    popoverColor: '#2A2421',
    tableColor: '#1F1B19',
    inputColor: 'rgba(255, 244, 230, 0.08)',
    tagColor: '#2D2825',
    textColorBase: '#F2EEE8',
    textColor1: 'rgba(242, 238, 232, 0.92)',
    textColor2: 'rgba(242, 238, 232, 0.82)',
    textColor3: 'rgba(242, 238, 232, 0.62)',
    placeholderColor: 'rgba(242, 238, 232, 0.6)',
    borderColor: 'rgba(255, 244, 230, 0.16)',
    dividerColor: 'rgba(255, 244, 230, 0.1)',
  },
  Button: { ...onBrandText, ...deepBrandFill },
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
  return mode === 'dark'
    ? { theme: darkTheme.value, themeOverrides: darkThemeOverrides }
    : { theme: null, themeOverrides }
}

/** What the shell's provider uses now; the discrete toasts and dialogs follow it. */
export const feedbackProviderProps = shallowRef<ConfigProviderProps>({})
