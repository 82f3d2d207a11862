// `theme` store: light or dark, kept in local storage and on the root element's `data-theme`.
import { defineStore } from 'pinia'
import { ref, watch } from 'vue'

export type ThemeMode = 'light' | 'dark'
export const THEME_KEY = 'inkden_theme'

function storedMode(): ThemeMode {
  try {
    return localStorage.getItem(THEME_KEY) === 'dark' ? 'dark' : 'light'
  } catch {
    return 'light'
  }
}

export const useThemeStore = defineStore('theme', () => {
  const mode = ref<ThemeMode>(storedMode())

  watch(
    mode,
    (value) => {
      try {
        localStorage.setItem(THEME_KEY, value)
      } catch {
        /* not persisted; the page still switches */
      }
      document.documentElement.setAttribute('data-theme', value)
    },
    { immediate: true, flush: 'sync' },
  )

  /** Switches between light and dark. */
  function toggle(): void {
    mode.value = mode.value === 'light' ? 'dark' : 'light'
  }

  /** Sets a mode. */
  function set(value: ThemeMode): void {
    mode.value = value === 'dark' ? 'dark' : 'light'
  }

  return { mode, toggle, set }
})
