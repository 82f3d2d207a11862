// The about page's manual update check: status line, confirmation, download with progress, relaunch.
import { checkUpdate, relaunch } from '@/core/host'
import { failureText, installWithProgress } from '@/core/update/install'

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

export async function runManualCheck(
  state: ManualCheckState,
  confirm: (text: string) => boolean = (text) => window.confirm(text),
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
    if (!confirm(`检测到新版本 v${update.version}\n\n${update.body ?? ''}\n\n是否立即下载并安装？`)) return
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
    console.error('[Update] failed', err)
    state.status = `检查/更新失败：${failureText(err)}`
  } finally {
    state.busy = false
  }
}
