// `ui` store: focus mode and the minimal (tiny always-on-top) writing window.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { host, isInsideHost, type WindowSize } from './host'

export const MINIMAL_SIZE: WindowSize = { width: 320, height: 240 }
export const DEFAULT_WINDOW_SIZE: WindowSize = { width: 1280, height: 800 }
const MINIMAL_CLASS = 'minimal-mode'
const OPACITY_VAR = '--minimal-opacity'

function clampOpacity(x: number): number {
  if (!Number.isFinite(x)) return 1
  return Math.min(1, Math.max(0.4, x))
}

function editorBodies(): HTMLElement[] {
  return Array.from(document.querySelectorAll<HTMLElement>('.editor-body'))
}

async function windowCall(what: string, call: () => Promise<unknown>): Promise<void> {
  try {
    await call()
  } catch (err) {
    console.warn(`[MinimalMode] ${what} failed`, err)
  }
}

export const useUiStore = defineStore('ui', () => {
  const focusMode = ref(false)
  const minimalMode = ref(false)
  const minimalOpacity = ref(1)
  let rememberedSize: WindowSize | null = null
  let entering = false

  /** Flips focus mode. */
  function toggleFocus(): void {
    focusMode.value = !focusMode.value
  }

  /** Shrinks the window to a small always-on-top frameless writing window. */
  async function enterMinimal(): Promise<void> {
    if (minimalMode.value || entering) return
    entering = true
    try {
      if (isInsideHost()) {
        try {
          // set_size sets the web view's size, so remember that measure (the outer size also counts the frame
          // and the menu bar, and restoring it would grow the window at every round trip).
          rememberedSize = await host.window.innerSize()
        } catch (err) {
          console.warn('[MinimalMode] inner_size failed', err)
        }
        await windowCall('set_size', () => host.window.setSize(MINIMAL_SIZE))
        await windowCall('set_always_on_top', () => host.window.setAlwaysOnTop(true))
        await windowCall('set_decorations', () => host.window.setDecorations(false))
        await windowCall('set_resizable', () => host.window.setResizable(true))
      }
      minimalMode.value = true
      document.body.classList.add(MINIMAL_CLASS)
      document.documentElement.style.setProperty(OPACITY_VAR, String(minimalOpacity.value))
    } finally {
      entering = false
    }
  }

  /** Restores the normal window: frame, normal stacking and the size it had before. */
  async function exitMinimal(): Promise<void> {
    if (!minimalMode.value) return
    if (isInsideHost()) {
      await windowCall('set_always_on_top', () => host.window.setAlwaysOnTop(false))
      await windowCall('set_decorations', () => host.window.setDecorations(true))
      const size = rememberedSize ?? DEFAULT_WINDOW_SIZE
      rememberedSize = null
      await windowCall('set_size', () => host.window.setSize(size))
    }
    minimalMode.value = false
    minimalOpacity.value = 1
    document.body.classList.remove(MINIMAL_CLASS)
    document.documentElement.style.removeProperty(OPACITY_VAR)
    for (const el of editorBodies()) el.style.removeProperty('opacity')
  }

  /** Sets the editor body's opacity in minimal mode, clamped to [0.4, 1]. */
  function setMinimalOpacity(x: number): void {
    const value = clampOpacity(x)
    minimalOpacity.value = value
    document.documentElement.style.setProperty(OPACITY_VAR, String(value))
    for (const el of editorBodies()) el.style.opacity = String(value)
  }

  return { focusMode, minimalMode, minimalOpacity, toggleFocus, enterMinimal, exitMinimal, setMinimalOpacity }
})
