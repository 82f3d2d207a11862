// The interface's own questions to the writer, in place of the browser's `confirm` and `prompt` (which the host
// shows as an English "JavaScript - inkden://…" box). Both use the themed dialogs of `@/core/feedback`; every way of
// closing a question without its positive button counts as "no".
import { h, ref, type VNodeChild } from 'vue'
import { NInput } from 'naive-ui'
import { dialog } from '@/core/feedback'

export interface ConfirmOptions {
  title: string
  /** Text, or a render function for content that needs its own layout. */
  content?: string | (() => VNodeChild)
  positiveText?: string
  negativeText?: string
  /** `warning` for destructive questions (the default), `info` for plain ones. */
  type?: 'warning' | 'info' | 'error'
}

/** Asks a yes/no question; resolves true only for the positive button. */
export function confirmDialog(options: ConfirmOptions): Promise<boolean> {
  return new Promise((resolve) => {
    let settled = false
    const answer = (value: boolean) => {
      if (settled) return
      settled = true
      resolve(value)
    }
    dialog[options.type ?? 'warning']({
      title: options.title,
      content: options.content,
      positiveText: options.positiveText ?? '确定',
      negativeText: options.negativeText ?? '取消',
      onPositiveClick: () => answer(true),
      onNegativeClick: () => answer(false),
      onClose: () => answer(false),
      onMaskClick: () => answer(false),
      onEsc: () => answer(false),
      onAfterLeave: () => answer(false),
    })
  })
}

export interface PromptOptions {
  title: string
  value?: string
  placeholder?: string
  positiveText?: string
  negativeText?: string
}

/** Asks for one line of text; resolves to the text (possibly empty) or null when the writer cancels. */
export function promptDialog(options: PromptOptions): Promise<string | null> {
  return new Promise((resolve) => {
    const text = ref(options.value ?? '')
    let settled = false
    const answer = (value: string | null) => {
      if (settled) return
      settled = true
      resolve(value)
    }
    const handle = dialog.info({
      title: options.title,
      showIcon: false,
      content: () =>
        h(NInput, {
          value: text.value,
          placeholder: options.placeholder ?? '',
          autofocus: true,
          'onUpdate:value': (v: string) => (text.value = v),
          // Enter answers like the positive button.
          onKeydown: (e: KeyboardEvent) => {
            if (e.key !== 'Enter' || e.isComposing) return
            e.preventDefault()
            answer(text.value)
            handle.destroy()
          },
        }),
      positiveText: options.positiveText ?? '确定',
      negativeText: options.negativeText ?? '取消',
      onPositiveClick: () => answer(text.value),
      onNegativeClick: () => answer(null),
      onClose: () => answer(null),
      onMaskClick: () => answer(null),
      onEsc: () => answer(null),
      onAfterLeave: () => answer(null),
    })
  })
}
