import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useUiStore } from './ui'

interface HostCall {
  command: string
  args: unknown
}

function installHost(size = { width: 1440, height: 900 }, failing: string[] = []) {
  const calls: HostCall[] = []
  let current = { ...size }
  window.inkdenHost = {
    invoke: async (command: string, args?: unknown) => {
      calls.push({ command, args })
      if (failing.includes(command)) throw 'not allowed'
      if (command === 'window.inner_size') return { ...current }
      if (command === 'window.set_size') current = { ...(args as typeof current) }
      return null
    },
  }
  return calls
}

beforeEach(() => {
  setActivePinia(createPinia())
  document.body.className = ''
  document.documentElement.style.cssText = ''
  document.body.innerHTML = '<div class="editor-body"></div><div class="editor-body"></div>'
})

afterEach(() => {
  delete window.inkdenHost
})

describe('setMinimalOpacity', () => {
  it.each([
    [0.1, 0.4],
    [2, 1],
    [0.65, 0.65],
    [0.4, 0.4],
    [Number.NaN, 1],
  ])('%s → %s', (input, expected) => {
    const ui = useUiStore()
    ui.setMinimalOpacity(input)
    expect(ui.minimalOpacity).toBe(expected)
    expect(document.documentElement.style.getPropertyValue('--minimal-opacity')).toBe(String(expected))
    for (const el of document.querySelectorAll<HTMLElement>('.editor-body')) expect(el.style.opacity).toBe(String(expected))
  })
})

describe('minimal mode inside the host', () => {
  it('shrinks the window and restores the size remembered on the first entry', async () => {
    const calls = installHost({ width: 1440, height: 900 })
    const ui = useUiStore()
    await ui.enterMinimal()
    await ui.enterMinimal()
    expect(calls.filter((c) => c.command === 'window.inner_size')).toHaveLength(1)
    expect(calls.map((c) => c.command)).toEqual([
      'window.inner_size',
      'window.set_size',
      'window.set_always_on_top',
      'window.set_decorations',
      'window.set_resizable',
    ])
    expect(calls[1].args).toEqual({ width: 320, height: 240 })
    expect(calls[2].args).toEqual({ value: true })
    expect(calls[3].args).toEqual({ value: false })
    expect(ui.minimalMode).toBe(true)
    expect(document.body.classList.contains('minimal-mode')).toBe(true)

    ui.setMinimalOpacity(0.5)
    calls.length = 0
    await ui.exitMinimal()
    expect(calls).toEqual([
      { command: 'window.set_always_on_top', args: { value: false } },
      { command: 'window.set_decorations', args: { value: true } },
      { command: 'window.set_size', args: { width: 1440, height: 900 } },
    ])
    expect(ui.minimalMode).toBe(false)
    expect(ui.minimalOpacity).toBe(1)
    expect(document.body.classList.contains('minimal-mode')).toBe(false)
    expect(document.documentElement.style.getPropertyValue('--minimal-opacity')).toBe('')
    expect(document.querySelector<HTMLElement>('.editor-body')!.style.opacity).toBe('')
  })

  it('two overlapping entries still remember only the first size', async () => {
    const calls = installHost({ width: 1000, height: 700 })
    const ui = useUiStore()
    await Promise.all([ui.enterMinimal(), ui.enterMinimal()])
    await ui.exitMinimal()
    expect(calls.filter((c) => c.command === 'window.set_size').map((c) => c.args)).toEqual([
      { width: 320, height: 240 },
      { width: 1000, height: 700 },
    ])
  })

  it('failing window calls only warn; the mode still applies, and leaving falls back to 1280 × 800', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    const calls = installHost(undefined, ['window.inner_size', 'window.set_always_on_top'])
    const ui = useUiStore()
    await ui.enterMinimal()
    expect(ui.minimalMode).toBe(true)
    await ui.exitMinimal()
    expect(ui.minimalMode).toBe(false)
    expect(calls.filter((c) => c.command === 'window.set_size').at(-1)!.args).toEqual({ width: 1280, height: 800 })
    expect(warn).toHaveBeenCalled()
  })
})

describe('minimal mode in a plain browser', () => {
  it('applies flag and styling without window calls', async () => {
    const ui = useUiStore()
    await ui.enterMinimal()
    expect(ui.minimalMode).toBe(true)
    expect(document.body.classList.contains('minimal-mode')).toBe(true)
    expect(document.documentElement.style.getPropertyValue('--minimal-opacity')).toBe('1')
    await ui.exitMinimal()
    expect(document.body.classList.contains('minimal-mode')).toBe(false)
  })

  it('leaving when not in minimal mode changes nothing', async () => {
    const ui = useUiStore()
    ui.setMinimalOpacity(0.5)
    await ui.exitMinimal()
    expect(ui.minimalOpacity).toBe(0.5)
  })
})

describe('focus mode', () => {
  it('toggles', () => {
    const ui = useUiStore()
    ui.toggleFocus()
    expect(ui.focusMode).toBe(true)
    ui.toggleFocus()
    expect(ui.focusMode).toBe(false)
  })
})
