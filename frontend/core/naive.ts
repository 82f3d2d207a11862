// UI kit configuration: brand colours and font list, light and dark. Every toast, dialog and notification of the
// kit goes through these (the shell's provider and the discrete ones of `feedback`), so the kit's own blue never
// shows: its "info" colour is the brand's ink red as well.
import { darkTheme, type ConfigProviderProps, type GlobalThemeOverrides } from 'naive-ui'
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

/** Dark: warm surfaces matching the page's own dark tokens instead of the kit's cool greys. */
export const darkThemeOverrides: GlobalThemeOverrides = {
  common: {
    ...brandColours,
    fontFamily: UI_FONT_FAMILY,
    // Brand red read as text or an outline on a dark surface needs to be lighter to stay legible.
    primaryColorHover: '#C8554C',
    infoColorHover: '#C8554C',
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
    borderColor: 'rgba(255, 244, 230, 0.16)',
    dividerColor: 'rgba(255, 244, 230, 0.1)',
  },
  Button: {
    ...onBrandText,
    // Text and ghost brand buttons sit on dark surfaces: the lighter red reads at 5.9:1 there.
    textColorTextPrimary: '#D67770',
    textColorTextHoverPrimary: '#E08C85',
    textColorGhostPrimary: '#D67770',
    textColorGhostHoverPrimary: '#E08C85',
    textColorTextInfo: '#D67770',
    textColorGhostInfo: '#D67770',
  },
}

/** Provider settings for a theme mode (also handed to the discrete toasts and dialogs). */
export function providerProps(mode: ThemeMode): ConfigProviderProps {
  return mode === 'dark'
    ? { theme: darkTheme, themeOverrides: darkThemeOverrides }
    : { theme: null, themeOverrides }
}
