// The automatic update check of the main layout: once per document, 5 s after it first mounts, at most every
// 12 hours; an update is offered in a toast that stays until closed, and installs with progress in a loading toast.
import { h } from 'vue'
import { NButton } from 'naive-ui'
import { checkUpdate, relaunch, type Update } from '@/core/host'
import { toast } from '@/core/feedback'
import { errorText, UpdatesDisabledError } from '@/core/errors'
import { installWithProgress } from './install'

export const LAST_CHECK_KEY = 'inkden_update_last_check'
export const CHECK_DELAY_MS = 5000
export const CHECK_INTERVAL_MS = 720 * 60 * 1000

let scheduled = false

/** Schedules the check once per document; returns a function that cancels it if it has not run yet. */
export function scheduleAutoUpdate(): () => void {
  if (scheduled) return () => undefined
  scheduled = true
  const timer = setTimeout(() => void runAutoUpdateCheck(), CHECK_DELAY_MS)
  return () => clearTimeout(timer)
}

function lastCheck(): number {
  try {
    const n = Number(localStorage.getItem(LAST_CHECK_KEY) ?? '0')
    return Number.isFinite(n) ? n : 0
  } catch {
    return 0
  }
}

export async function runAutoUpdateCheck(): Promise<void> {
  if (Date.now() - lastCheck() < CHECK_INTERVAL_MS) return
  let update: Update | null
  try {
    update = await checkUpdate()
  } catch (err) {
    if (err instanceof UpdatesDisabledError) {
      // Nothing could be installed, so nothing is offered; the about page says why.
      console.info('[AutoUpdate] updates disabled:', err.reason)
      return
    }
    // A failed check leaves the last-check time alone, so the next start checks again.
    console.warn('[AutoUpdate] check failed', err)
    return
  }
  try {
    localStorage.setItem(LAST_CHECK_KEY, String(Date.now()))
  } catch {
    /* storage unavailable: the next start simply checks again */
  }
  if (!update) {
    console.info('[AutoUpdate] no update available')
    return
  }
  console.info('[AutoUpdate] update available:', update.version)
  showUpdateToast(update)
}

export function showUpdateToast(update: Update): void {
  const offer = toast.success(
    () =>
      h('div', { class: 'update-toast' }, [
        h('div', { class: 'update-toast-title', style: 'font-weight: 600' }, `🎉 发现新版本 v${update.version}`),
        update.body
          ? h('div', { class: 'update-toast-body', style: 'font-size: 12px; color: #888; margin-top: 4px' },
              update.body.slice(0, 120))
          : null,
        h(
          NButton,
          {
            class: 'update-toast-install',
            size: 'small',
            type: 'primary',
            style: 'margin-top: 8px',
            onClick: () => {
              offer.destroy()
              void installFromToast(update)
            },
          },
          () => '立即升级',
        ),
      ]),
    { duration: 0, closable: true },
  )
}

export async function installFromToast(update: Update): Promise<void> {
  const loading = toast.loading('下载中… 0%', { duration: 0 })
  try {
    await installWithProgress(update, {
      onPercent: (p) => {
        loading.content = `下载中… ${p}%`
      },
      onFinished: () => {
        loading.content = '安装完成，准备重启…'
      },
    })
    loading.destroy()
    toast.success('准备重启应用')
    await relaunch()
  } catch (err) {
    loading.destroy()
    toast.error(`升级失败：${errorText(err)}`)
  }
}
