// The one-time prompt after sign-in to bind the code of the friend who invited the writer. It shows only while
// the reward window is open and the writer has no inviter; once answered (or found needless) it never shows again.
import { h, ref } from 'vue'
import { NInput } from 'naive-ui'
import { claimInvite, getInviteMe } from '@/api/invites'
import { errorMessage } from '@/core/http'
import { dialog, toast } from '@/core/feedback'
import { isValidInviteCode, normaliseInviteCode } from '../workspaceFormat'

const INVITE_KEY = 'inkden_invite_banner_shown'

/** The stored mark, or undefined when storage cannot be read (then the prompt is not shown). */
function storageGet(key: string): string | null | undefined {
  try {
    return localStorage.getItem(key)
  } catch {
    return undefined
  }
}

function markInviteDone() {
  try {
    localStorage.setItem(INVITE_KEY, '1')
  } catch {
    /* storage unavailable: the prompt may show again */
  }
}

export async function runInvitePrompt(): Promise<void> {
  try {
    const stored = storageGet(INVITE_KEY)
    if (stored === undefined || stored === '1') return
    const me = await getInviteMe()
    const status = me.inviter_status
    if (!status || status.has_inviter || !status.within_reward_window) {
      markInviteDone()
      return
    }
    const code = ref('')
    dialog.info({
      title: '有人邀请你来了吗？',
      closable: false,
      content: () =>
        h('div', { class: 'invite-prompt' }, [
          h('p', '如果是朋友邀请你来墨巢的，填上 TA 的邀请码，你们都能拿到新人奖励。'),
          h('p', `还有 ${status.days_remaining_for_reward} 天领奖窗口；跳过的话以后可以在「个人中心」补绑。`),
          h(NInput, {
            value: code.value,
            maxlength: 16,
            placeholder: '6 位邀请码（可选）',
            class: 'invite-code-input',
            style: 'font-family: ui-monospace, Menlo, monospace',
            inputProps: { style: 'text-transform: uppercase' },
            'onUpdate:value': (v: string) => (code.value = v),
          }),
        ]),
      positiveText: '绑定',
      negativeText: '跳过',
      onPositiveClick: async () => {
        const value = normaliseInviteCode(code.value)
        if (!value) {
          markInviteDone()
          return true
        }
        if (!isValidInviteCode(value)) {
          toast.warning('邀请码格式不对')
          return false
        }
        try {
          await claimInvite(value)
          toast.success('已绑定 — 写满 500 字双方就能领奖了')
          markInviteDone()
          return true
        } catch (err) {
          toast.error(errorMessage(err, '绑定失败'))
          return false
        }
      },
      onNegativeClick: () => {
        markInviteDone()
        return true
      },
      onMaskClick: () => markInviteDone(),
    })
  } catch (err) {
    console.error('[Workspace] invite prompt failed', err)
  }
}
