import { afterEach, describe, expect, it, vi } from 'vitest'
import { checkUpdate, host, invoke, isInsideHost, isOpenableUrl, relaunch } from './host'
import { UpdatesDisabledError } from './errors'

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

  it.each([
    ['no_public_key', '此版本未配置更新签名公钥，无法自动更新'],
    ['bad_public_key', '此版本的更新签名公钥无效，无法自动更新'],
  ])('an updater without a usable key (%s) is a state, not an offer', async (reason, text) => {
    window.inkdenHost = { invoke: async () => ({ disabled: reason }) }
    const err = await checkUpdate().catch((e: unknown) => e)
    expect(err).toBeInstanceOf(UpdatesDisabledError)
    expect((err as Error).message).toBe(text)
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
      await expect(result).rejects.toThrow('这个地址不能打开')
      expect(open).not.toHaveBeenCalled()
    }
  })

  it('commands without a browser stand-in reject in Chinese', async () => {
    await expect(invoke('fs.write_text_file', { path: '/tmp/x', contents: 'x' })).rejects.toThrow('此功能仅在桌面应用中可用')
    await expect(checkUpdate()).rejects.toThrow('自动更新仅在桌面应用中可用')
    await expect(relaunch()).rejects.toThrow('此功能仅在桌面应用中可用')
  })
})
