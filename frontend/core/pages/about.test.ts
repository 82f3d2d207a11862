import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { Update, UpdateEvent } from '@/core/host'

const hostMock = vi.hoisted(() => ({ checkUpdate: vi.fn(), relaunch: vi.fn() }))
vi.mock('@/core/host', () => hostMock)
const confirmDialog = vi.hoisted(() => vi.fn())
vi.mock('@/shared/confirmDialog', () => ({ confirmDialog }))

import { UpdatesDisabledError } from '@/core/errors'
import { runManualCheck, type InstallQuestion, type ManualCheckState } from './about'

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
    const asked: InstallQuestion[] = []
    await runManualCheck(state, async (question) => {
      asked.push(question)
      return true
    })
    expect(asked).toEqual([{ title: '检测到新版本 v0.51.0', content: '新增：房间\n\n是否立即下载并安装？' }])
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
    expect(state.status).toBe('检查/更新失败：安装包签名校验失败，已拒绝安装')
    expect(console.error).toHaveBeenCalledWith('[Update] failed', expect.any(Error))
    expect(hostMock.relaunch).not.toHaveBeenCalled()
  })

  it('asks with the app\'s own dialog by default, never the browser\'s box', async () => {
    const native = vi.spyOn(window, 'confirm')
    hostMock.checkUpdate.mockResolvedValue(update([], [], state))
    confirmDialog.mockResolvedValueOnce(false)
    await runManualCheck(state)
    expect(confirmDialog).toHaveBeenCalledWith(expect.objectContaining({ title: '检测到新版本 v0.51.0' }))
    expect(native).not.toHaveBeenCalled()
    expect(state.status).toBe('有新版本 v0.51.0')
  })

  it.each([
    ['no_public_key', '此版本未配置更新签名公钥，无法自动更新'],
    ['bad_public_key', '此版本的更新签名公钥无效，无法自动更新'],
    ['browser', '自动更新仅在桌面应用中可用'],
  ] as const)('a copy that cannot update (%s) says why, offers nothing and logs no failure', async (reason, text) => {
    hostMock.checkUpdate.mockRejectedValue(new UpdatesDisabledError(reason))
    const confirm = vi.fn(() => true)
    await runManualCheck(state, confirm)
    expect(state).toEqual({ status: text, highlight: false, busy: false })
    expect(confirm).not.toHaveBeenCalled()
    expect(console.error).not.toHaveBeenCalled()
  })

  it('a refused connection reads in Chinese', async () => {
    hostMock.checkUpdate.mockRejectedValue(new Error('download failed: Failed to connect to 127.0.0.1 port 8003 after 0 ms'))
    await runManualCheck(state, () => true)
    expect(state.status).toBe('检查/更新失败：网络连接失败，请检查本地服务是否在运行')
  })
})
