import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { Update, UpdateEvent } from '@/core/host'

const hostMock = vi.hoisted(() => ({ checkUpdate: vi.fn(), relaunch: vi.fn() }))
vi.mock('@/core/host', () => hostMock)

import { runManualCheck, type ManualCheckState } from './about'

function update(events: UpdateEvent[], statuses: string[], state: ManualCheckState, failure?: Error): Update {
  return {
    version: '0.51.0',
    currentVersion: '0.50.1',
    date: '',
    body: '新增：房间',
    rawJson: {},
    async downloadAndInstall(onEvent) {
      for (const e of events) {
        onEvent?.(e)
        statuses.push(state.status)
      }
      if (failure) throw failure
    },
  }
}

let state: ManualCheckState
beforeEach(() => {
  state = { status: 'old', highlight: true, busy: false }
  hostMock.checkUpdate.mockReset()
  hostMock.relaunch.mockReset().mockResolvedValue(undefined)
  vi.spyOn(console, 'error').mockImplementation(() => undefined)
})

describe('manual update check', () => {
  it('no update (204) says so', async () => {
    hostMock.checkUpdate.mockResolvedValue(null)
    await runManualCheck(state, () => true)
    expect(state).toEqual({ status: '已是最新版本', highlight: false, busy: false })
  })

  it('asks first, then shows progress without an ellipsis and relaunches', async () => {
    const statuses: string[] = []
    const u = update(
      [{ event: 'Started', data: { contentLength: 4 } }, { event: 'Progress', data: { chunkLength: 1 } }, { event: 'Finished' }],
      statuses,
      state,
    )
    hostMock.checkUpdate.mockResolvedValue(u)
    const asked: string[] = []
    await runManualCheck(state, (text) => {
      asked.push(text)
      return true
    })
    expect(asked).toEqual(['检测到新版本 v0.51.0\n\n新增：房间\n\n是否立即下载并安装？'])
    expect(statuses).toEqual(['下载中…', '下载中 25%', '安装完成，准备重启…'])
    expect(hostMock.relaunch).toHaveBeenCalledTimes(1)
    expect(state.highlight).toBe(true)
  })

  it('declining stops at the highlighted offer; a failure is shown and nothing restarts', async () => {
    hostMock.checkUpdate.mockResolvedValue(update([], [], state))
    await runManualCheck(state, () => false)
    expect(state).toEqual({ status: '有新版本 v0.51.0', highlight: true, busy: false })

    hostMock.checkUpdate.mockResolvedValue(update([], [], state, new Error('the package signature does not verify')))
    await runManualCheck(state, () => true)
    expect(state.status).toBe('检查/更新失败：the package signature does not verify')
    expect(console.error).toHaveBeenCalledWith('[Update] failed', expect.any(Error))
    expect(hostMock.relaunch).not.toHaveBeenCalled()
  })
})
