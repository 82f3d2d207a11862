// The about page's manual update check: status line, confirmation, download with progress, relaunch.
import { h } from 'vue'
import { checkUpdate, relaunch } from '@/core/host'
import { errorText, UpdatesDisabledError } from '@/core/errors'
import { installWithProgress } from '@/core/update/install'
import { confirmDialog } from '@/shared/confirmDialog'

export interface ManualCheckState {
  status: string
  highlight: boolean
  busy: boolean
}

export const FAQ: Array<{ q: string; a: string }> = [
  { q: '墨巢是什么？', a: '墨巢是为认真写故事的人准备的桌面写作工具：书架、章节编辑、AI 辅助、世界观、大纲与拼字房间都在这里。' },
  { q: '我的稿子保存在哪里？', a: '书籍与章节保存在服务端；编辑时还会在本机暂存未保存的内容，断网或意外退出后可以找回。' },
  { q: '如何升级到新版本？', a: '应用启动后会自动检查更新，也可以在本页点击“检查更新”。只有经过签名验证的安装包才会被安装。' },
  { q: '拼字房间的字数怎么算？', a: '按正文去掉所有空白后的字符数计算，粘贴的大段文字可能被判定为异常。' },
  { q: '遇到问题怎么反馈？', a: '可以在侧边栏的“反馈”页提交问题，或通过“联系我们”给我们发邮件。' },
]

/** The question before installing: the app's own dialog (the browser's box has an English title in the host). */
export interface InstallQuestion {
  title: string
  content: string
}

function askInApp(question: InstallQuestion): Promise<boolean> {
  return confirmDialog({
    type: 'info',
    title: question.title,
    content: () => h('div', { class: 'update-confirm-body', style: 'white-space: pre-wrap' }, question.content),
  })
}

export async function runManualCheck(
  state: ManualCheckState,
  confirm: (question: InstallQuestion) => boolean | Promise<boolean> = askInApp,
): Promise<void> {
  state.status = ''
  state.highlight = false
  state.busy = true
  try {
    const update = await checkUpdate()
    if (!update) {
      state.status = '已是最新版本'
      return
    }
    state.highlight = true
    state.status = `有新版本 v${update.version}`
    const question = { title: `检测到新版本 v${update.version}`, content: `${update.body ?? ''}\n\n是否立即下载并安装？` }
    if (!(await confirm(question))) return
    state.status = '下载中…'
    await installWithProgress(update, {
      onPercent: (p) => {
        state.status = `下载中 ${p}%`
      },
      onFinished: () => {
        state.status = '安装完成，准备重启…'
      },
    })
    await relaunch()
  } catch (err) {
    if (err instanceof UpdatesDisabledError) {
      state.status = err.message
      return
    }
    console.error('[Update] failed', err)
    state.status = `检查/更新失败：${errorText(err)}`
  } finally {
    state.busy = false
  }
}
