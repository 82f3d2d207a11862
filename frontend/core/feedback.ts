// Toasts and confirmation dialogs usable from stores and plain modules (outside component set-up).
//
// The UI kit's toast and dialog code (dialogs, modals, buttons, cards and their styles) is not needed for the first
// screen, so it loads on its own: warmFeedback() starts it once the first screen is up, and a toast or dialog asked
// for before then is shown as soon as it has arrived.
import type { DialogApi, MessageApi } from 'naive-ui'
import { feedbackProviderProps } from './naive'
import type { FeedbackKit } from './feedbackKit'

let kit: FeedbackKit | null = null
let loading: Promise<FeedbackKit> | null = null

/** Loads the toast and dialog code (once); resolves when toasts and dialogs show at once. */
export function warmFeedback(): Promise<FeedbackKit> {
  loading ??= import('./feedbackKit')
    .then((m) => (kit = m.createFeedbackKit(feedbackProviderProps)))
    .catch((err: unknown) => {
      loading = null
      console.error('[Feedback] toasts and dialogs failed to load', err)
      throw err
    })
  return loading
}

function withKit(show: (k: FeedbackKit) => void): void {
  if (kit) show(kit)
  else warmFeedback().then(show, () => undefined)
}

type Args<K extends keyof MessageApi> = MessageApi[K] extends (...a: infer A) => unknown ? A : never
type DialogArgs<K extends keyof DialogApi> = DialogApi[K] extends (...a: infer A) => unknown ? A : never

/** A toast's handle: destroy() closes it and `content` replaces its text, also before it has appeared. */
export interface ToastHandle {
  destroy(): void
  content: string
}

/** Kept for callers of toast.loading. */
export type LoadingToast = ToastHandle

type ShownToast = { destroy(): void; content?: unknown }

function openToast(open: (k: FeedbackKit) => ShownToast): ToastHandle {
  let destroyed = false
  let pendingContent: string | null = null
  let shown: ShownToast | null = null
  withKit((k) => {
    if (destroyed) return
    shown = open(k)
    if (pendingContent !== null) shown.content = pendingContent
  })
  return {
    destroy() {
      destroyed = true
      shown?.destroy()
    },
    get content(): string {
      return pendingContent ?? ''
    },
    set content(text: string) {
      pendingContent = text
      if (shown) shown.content = text
    },
  }
}

/** The UI kit's toasts: success, info, warning, error, loading. */
export const toast = {
  info: (...args: Args<'info'>): ToastHandle => openToast((k) => k.message.info(...args)),
  success: (...args: Args<'success'>): ToastHandle => openToast((k) => k.message.success(...args)),
  warning: (...args: Args<'warning'>): ToastHandle => openToast((k) => k.message.warning(...args)),
  error: (...args: Args<'error'>): ToastHandle => openToast((k) => k.message.error(...args)),
  loading: (...args: Args<'loading'>): ToastHandle => openToast((k) => k.message.loading(...args)),
  destroyAll: (): void => withKit((k) => k.message.destroyAll()),
}

/** An open dialog's handle: destroy() closes it, also when it has not appeared yet. */
export interface DialogHandle {
  destroy(): void
}

function openDialog(open: (k: FeedbackKit) => { destroy(): void }): DialogHandle {
  let destroyed = false
  let shown: { destroy(): void } | null = null
  withKit((k) => {
    if (!destroyed) shown = open(k)
  })
  return {
    destroy() {
      destroyed = true
      shown?.destroy()
    },
  }
}

/** The UI kit's dialogs: info, success, warning, error, create. */
export const dialog = {
  info: (...args: DialogArgs<'info'>): DialogHandle => openDialog((k) => k.dialog.info(...args)),
  success: (...args: DialogArgs<'success'>): DialogHandle => openDialog((k) => k.dialog.success(...args)),
  warning: (...args: DialogArgs<'warning'>): DialogHandle => openDialog((k) => k.dialog.warning(...args)),
  error: (...args: DialogArgs<'error'>): DialogHandle => openDialog((k) => k.dialog.error(...args)),
  create: (...args: DialogArgs<'create'>): DialogHandle => openDialog((k) => k.dialog.create(...args)),
  destroyAll: (): void => withKit((k) => k.dialog.destroyAll()),
}
