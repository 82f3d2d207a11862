import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { THEME_KEY, useThemeStore } from './theme'

beforeEach(() => {
  setActivePinia(createPinia())
  document.documentElement.removeAttribute('data-theme')
})

describe('theme store', () => {
  it.each([
    [null, 'light'],
    ['dark', 'dark'],
    ['light', 'light'],
    ['purple', 'light'],
  ])('stored %s starts as %s and is written back at once', (stored, mode) => {
    if (stored !== null) localStorage.setItem(THEME_KEY, stored)
    const theme = useThemeStore()
    expect(theme.mode).toBe(mode)
    expect(localStorage.getItem(THEME_KEY)).toBe(mode)
    expect(document.documentElement.getAttribute('data-theme')).toBe(mode)
  })

  it('toggle and set persist and mark the root element', () => {
    const theme = useThemeStore()
    theme.toggle()
    expect(localStorage.getItem(THEME_KEY)).toBe('dark')
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark')
    theme.set('light')
    expect(localStorage.getItem(THEME_KEY)).toBe('light')
    expect(document.documentElement.getAttribute('data-theme')).toBe('light')
  })
})
