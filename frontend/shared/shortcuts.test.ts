import { describe, expect, it } from 'vitest'
import { shortcutLabels } from './shortcuts'

describe('shortcut labels', () => {
  it.each([
    ['MacIntel', '⌘ + S', '⌘ + ⇧ + Z', '⌘ + ↵', '⌘ + ↵ 发送', '⌘ + \\', '⌥'],
    ['macOS', '⌘ + S', '⌘ + ⇧ + Z', '⌘ + ↵', '⌘ + ↵ 发送', '⌘ + \\', '⌥'],
    ['Linux x86_64', 'Ctrl + S', 'Ctrl + Shift + Z', 'Ctrl + Enter', 'Ctrl + Enter 发送', 'Ctrl + \\', 'Alt'],
    ['Win32', 'Ctrl + S', 'Ctrl + Shift + Z', 'Ctrl + Enter', 'Ctrl + Enter 发送', 'Ctrl + \\', 'Alt'],
  ])('%s', (platform, save, redo, send, sendLong, backslash, alt) => {
    const l = shortcutLabels(platform)
    expect([l.save, l.redo, l.send, l.sendLong, l.backslash, l.alt]).toEqual([save, redo, send, sendLong, backslash, alt])
    expect(l.slash).toBe(`${l.mod} + /`)
  })
})
