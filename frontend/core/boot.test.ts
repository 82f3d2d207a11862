import { afterEach, describe, expect, it } from 'vitest'
import { markPlatform, suppressContextMenu } from './boot'

describe('platform marker', () => {
  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15', true],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', false],
  ])('%s → is-macos %s', (ua, mac) => {
    const root = document.createElement('html')
    markPlatform(root, ua)
    expect(root.classList.contains('is-macos')).toBe(mac)
  })
})

describe('context menu', () => {
  let remove: (() => void) | null = null
  afterEach(() => remove?.())

  it.each([
    ['<div class="x">text</div>', '.x', true],
    ['<input class="x">', '.x', false],
    ['<textarea class="x"></textarea>', '.x', false],
    ['<div contenteditable="true"><p class="x">t</p></div>', '.x', false],
    ['<div contenteditable="false"><p class="x">t</p></div>', '.x', true],
  ])('%s suppressed: %s', (html, selector, suppressed) => {
    document.body.innerHTML = html
    remove = suppressContextMenu()
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true })
    document.querySelector(selector)!.dispatchEvent(event)
    expect(event.defaultPrevented).toBe(suppressed)
  })
})
