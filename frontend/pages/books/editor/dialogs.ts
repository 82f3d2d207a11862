// The editor's two questions to the writer: restore a stash found on load, and which version wins a conflict.
// Both must be answered with one of their buttons; closing them another way would leave the question open.
import { h } from 'vue'
import type { ChapterConflict } from '@/api/chapters'
import { dialog } from '@/core/feedback'
import { countText } from '@/shared/textCount'
import { STASH_DIALOG_TITLE, stashPromptText } from './stash'

export const CONFLICT_DIALOG_TITLE = '远端已被修改'

export function conflictPromptText(conflict: ChapterConflict): string {
  const words = typeof conflict.remote_words_count === 'number' ? conflict.remote_words_count : countText(conflict.remote_content)
  return `这一章被另一台设备改过（${words} 字）。`
}

const mustAnswer = { closable: false, maskClosable: false, closeOnEsc: false } as const

export function askRestoreDialog(minutes: number): Promise<'restore' | 'discard'> {
  return new Promise((resolve) => {
    dialog.warning({
      ...mustAnswer,
      title: STASH_DIALOG_TITLE,
      content: () => h('div', { style: 'white-space: pre-line' }, stashPromptText(minutes)),
      positiveText: '恢复本地',
      negativeText: '丢弃本地',
      onPositiveClick: () => resolve('restore'),
      onNegativeClick: () => resolve('discard'),
    })
  })
}

export function askConflictDialog(conflict: ChapterConflict): Promise<'remote' | 'local'> {
  return new Promise((resolve) => {
    dialog.warning({
      ...mustAnswer,
      title: CONFLICT_DIALOG_TITLE,
      content: conflictPromptText(conflict),
      negativeText: '使用远端',
      positiveText: '保留本地（覆盖远端）',
      onNegativeClick: () => resolve('remote'),
      onPositiveClick: () => resolve('local'),
    })
  })
}
