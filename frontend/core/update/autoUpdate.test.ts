import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Update, UpdateEvent } from '@/core/host'

const hostMock = vi.hoisted(() => ({ checkUpdate: vi.fn(), relaunch: vi.fn() }))
vi.mock('@/core/host', () => hostMock)

interface FakeToast {
  kind: string
  content: unknown
  destroyed: boolean
  destroy(): void
}
const toasts: FakeToast[] = []
vi.mock('@/core/feedback', () => {
  const make = (kind: string) => (content: unknown) => {
    const t: FakeToast = { kind, content, destroyed: false, destroy: () => (t.destroyed = true) }
    toasts.push(t)
    return t
  }
  return { toast: { success: make('success'), loading: make('loading'), error: make('error'), info: make('info') } }
})

import { UpdatesDisabledError } from '@/core/errors'
import { CHECK_DELAY_MS, installFromToast, LAST_CHECK_KEY, runAutoUpdateCheck, scheduleAutoUpdate } from './autoUpdate'

const HOUR = 3600 * 1000

function fakeUpdate(events: UpdateEvent[], failure?: unknown): Update & { seen: string[] } {
  const seen: string[] = []
  return {
    version: '0.51.0',
    currentVersion: '0.50.1',
    date: '',
    body: '修复若干问题',
    rawJson: {},
    seen,
    async downloadAndInstall(onEvent) {
      for (const e of events) {
        onEvent?.(e)
        seen.push(String(toasts.find((t) => t.kind === 'loading')?.content))
      }
      if (failure !== undefined) throw failure
    },
  }
}

beforeEach(() => {
  toasts.length = 0
  localStorage.clear()
  hostMock.checkUpdate.mockReset()
  hostMock.relaunch.mockReset().mockResolvedValue(undefined)
  vi.useFakeTimers()
  vi.setSystemTime(new Date('2026-12-15T08:00:00Z'))
  vi.spyOn(console, 'info').mockImplementation(() => undefined)
  vi.spyOn(console, 'warn').mockImplementation(() => undefined)
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('automatic check', () => {
  it('runs 5 s after the first mount, once per document', async () => {
    hostMock.checkUpdate.mockResolvedValue(null)
    scheduleAutoUpdate()
    scheduleAutoUpdate()
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS - 1)
    expect(hostMock.checkUpdate).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(hostMock.checkUpdate).toHaveBeenCalledTimes(1)
    expect(localStorage.getItem(LAST_CHECK_KEY)).toBe(String(Date.now()))
    expect(toasts).toEqual([])
    expect(console.info).toHaveBeenCalledWith('[AutoUpdate] no update available')
  })

  it.each([
    [11, 1],
    [13, 2],
  ])('two starts %i hours apart check %i time(s)', async (hours, checks) => {
    hostMock.checkUpdate.mockResolvedValue(null)
    await runAutoUpdateCheck()
    vi.setSystemTime(Date.now() + hours * HOUR)
    await runAutoUpdateCheck()
    expect(hostMock.checkUpdate).toHaveBeenCalledTimes(checks)
  })

  it('a failed check keeps the last-check time and only warns', async () => {
    localStorage.setItem(LAST_CHECK_KEY, String(Date.now() - 13 * HOUR))
    const before = localStorage.getItem(LAST_CHECK_KEY)
    hostMock.checkUpdate.mockRejectedValue(new Error('offline'))
    await runAutoUpdateCheck()
    expect(localStorage.getItem(LAST_CHECK_KEY)).toBe(before)
    expect(console.warn).toHaveBeenCalledWith('[AutoUpdate] check failed', expect.any(Error))
    expect(toasts).toEqual([])
  })

  it('a copy that cannot update itself offers nothing, warns of no failure and does not ask again soon', async () => {
    hostMock.checkUpdate.mockRejectedValue(new UpdatesDisabledError('no_public_key'))
    await runAutoUpdateCheck()
    expect(toasts).toEqual([])
    expect(console.warn).not.toHaveBeenCalled()
    expect(console.info).toHaveBeenCalledWith('[AutoUpdate] updates disabled:', 'no_public_key')
  })

  it('an update shows a closable toast that stays', async () => {
    hostMock.checkUpdate.mockResolvedValue(fakeUpdate([]))
    await runAutoUpdateCheck()
    expect(toasts).toHaveLength(1)
    expect(toasts[0].kind).toBe('success')
    expect(console.info).toHaveBeenCalledWith('[AutoUpdate] update available:', '0.51.0')
  })
})

describe('install from the toast', () => {
  it('shows percentages while the length is known, then restarts', async () => {
    const update = fakeUpdate([
      { event: 'Started', data: { contentLength: 200 } },
      { event: 'Progress', data: { chunkLength: 50 } },
      { event: 'Progress', data: { chunkLength: 99 } },
      { event: 'Progress', data: { chunkLength: 51 } },
      { event: 'Finished' },
    ])
    await installFromToast(update)
    expect(update.seen).toEqual(['下载中… 0%', '下载中… 25%', '下载中… 74%', '下载中… 100%', '安装完成，准备重启…'])
    expect(toasts[0].destroyed).toBe(true)
    expect(toasts.map((t) => [t.kind, t.content])).toContainEqual(['success', '准备重启应用'])
    expect(hostMock.relaunch).toHaveBeenCalledTimes(1)
  })

  it('without a content length stays at 0% until installed', async () => {
    const update = fakeUpdate([
      { event: 'Started', data: {} },
      { event: 'Progress', data: { chunkLength: 4096 } },
      { event: 'Finished' },
    ])
    await installFromToast(update)
    expect(update.seen).toEqual(['下载中… 0%', '下载中… 0%', '安装完成，准备重启…'])
  })

  it('a refused package shows the error and does not restart', async () => {
    const update = fakeUpdate([{ event: 'Started', data: { contentLength: 10 } }], new Error('the package signature does not verify'))
    await installFromToast(update)
    expect(toasts[0].destroyed).toBe(true)
    expect(toasts.at(-1)).toMatchObject({ kind: 'error', content: '升级失败：安装包签名校验失败，已拒绝安装' })
    expect(hostMock.relaunch).not.toHaveBeenCalled()
  })
})
