import { describe, expect, it } from 'vitest'
import { frameShortcut, type FrameKey, type FrameState } from './shortcuts'

const idle: FrameState = { contextMenuOpen: false, popoverVisible: false, popoverPreview: false, continuationRunning: false, minimalMode: false }
const key = (k: string, mods: Partial<FrameKey> = {}): FrameKey => ({
  key: k,
  metaKey: false,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  isComposing: false,
  ...mods,
})
const ctrl = (k: string) => key(k, { ctrlKey: true })
const cmd = (k: string) => key(k, { metaKey: true })

describe('frameShortcut', () => {
  it.each([
    ['Ctrl+s saves', ctrl('s'), idle, 'save'],
    ['⌘+s saves', cmd('s'), idle, 'save'],
    ['Ctrl+S (upper case) is not the save key', ctrl('S'), idle, null],
    ['Ctrl+\\ toggles focus', ctrl('\\'), idle, 'toggleFocus'],
    ['Ctrl+/ expands the dock', ctrl('/'), idle, 'expandDock'],
    ['Ctrl+k opens the popover', ctrl('k'), idle, 'openPopover'],
    ['Ctrl+K opens the popover', ctrl('K'), idle, 'openPopover'],
    ['Ctrl+Alt+k is not ours', key('k', { ctrlKey: true, altKey: true }), idle, null],
    ['a plain s is typing', key('s'), idle, null],
    ['Escape with nothing open does nothing', key('Escape'), idle, null],
    ['Escape closes the context menu first', key('Escape'), { ...idle, contextMenuOpen: true, popoverVisible: true }, 'closeContextMenu'],
    ['Escape closes the popover even while a continuation runs', key('Escape'), { ...idle, popoverVisible: true, continuationRunning: true }, 'closePopover'],
    ['Escape then interrupts the continuation', key('Escape'), { ...idle, continuationRunning: true, minimalMode: true }, 'interruptContinuation'],
    ['Escape then leaves minimal mode', key('Escape'), { ...idle, minimalMode: true }, 'exitMinimal'],
    ['Escape ending a composition is the composition\'s', key('Escape', { isComposing: true }), { ...idle, minimalMode: true }, null],
    ['Escape with key code 229 is the composition\'s', key('Escape', { keyCode: 229 }), { ...idle, minimalMode: true }, null],
    ['Enter accepts a preview', key('Enter'), { ...idle, popoverVisible: true, popoverPreview: true }, 'acceptPreview'],
    ['Enter without a preview is typing', key('Enter'), { ...idle, popoverVisible: true }, null],
    ['Shift+Enter with a preview is typing', key('Enter', { shiftKey: true }), { ...idle, popoverVisible: true, popoverPreview: true }, null],
    ['Enter ending a composition is the composition\'s', key('Enter', { isComposing: true }), { ...idle, popoverVisible: true, popoverPreview: true }, null],
  ])('%s', (_label, event, state, expected) => {
    expect(frameShortcut(event, state)).toBe(expected)
  })
})
