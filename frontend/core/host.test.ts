import { afterEach, describe, expect, it, vi } from 'vitest'
import { host, invoke, isInsideHost, isOpenableUrl } from './host'

afterEach(() => {
  delete window.inkdenHost
})

describe('inside the host', () => {
  it('sends commands with their arguments through the bridge and turns error strings into errors', async () => {
    const calls: Array<[string, unknown]> = []
    window.inkdenHost = {
      invoke: async (command, args) => {
        calls.push([command, args])
        if (command === 'spawn_overlay') throw 'overlay window missing'
        return { width: 800, height: 600 }
      },
    }
    expect(isInsideHost()).toBe(true)
    expect(await host.window.outerSize()).toEqual({ width: 800, height: 600 })
    await expect(host.spawnOverlay(12)).rejects.toThrow('overlay window missing')
    expect(calls).toEqual([
      ['window.outer_size', {}],
      ['spawn_overlay', { roomId: 12 }],
    ])
  })
})

describe('in a plain browser', () => {
  it('answers window calls without a host', async () => {
    expect(isInsideHost()).toBe(false)
    await expect(host.window.setSize({ width: 320, height: 240 })).resolves.toBeNull()
    await expect(invoke('app.version')).resolves.toMatch(/^\d+\.\d+\.\d+$/)
  })

  it.each([
    ['https://www.inkden.cn/x', true],
    ['HTTP://example.com', true],
    ['mailto:a@b.c', true],
    ['tel:10086', true],
    ['file:///etc/passwd', false],
    ['javascript:alert(1)', false],
  ])('opening %s allowed: %s', async (url, allowed) => {
    expect(isOpenableUrl(url)).toBe(allowed)
    const open = vi.spyOn(window, 'open').mockReturnValue(null)
    const result = host.opener.openUrl(url)
    if (allowed) {
      await expect(result).resolves.toBeNull()
      expect(open).toHaveBeenCalledWith(url, '_blank', 'noopener,noreferrer')
    } else {
      await expect(result).rejects.toThrow('not allowed')
      expect(open).not.toHaveBeenCalled()
    }
  })

  it('commands without a browser stand-in reject', async () => {
    await expect(invoke('fs.write_text_file', { path: '/tmp/x', contents: 'x' })).rejects.toThrow(/not available/)
  })
})
