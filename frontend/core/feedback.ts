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

/** A loading toast's handle: destroy() closes it, also when it has not appeared yet. */
export interface LoadingToast {
  destroy(): void
}

/** The UI kit's toasts: success, info, warning, error, loading. */
export const toast = {
  info: (...args: Args<'info'>): void => withKit((k) => k.message.info(...args)),
  success: (...args: Args<'success'>): void => withKit((k) => k.message.success(...args)),
  warning: (...args: Args<'warning'>): void => withKit((k) => k.message.warning(...args)),
  error: (...args: Args<'error'>): void => withKit((k) => k.message.error(...args)),
  loading: (...args: Args<'loading'>): LoadingToast => {
    let destroyed = false
    let shown: { destroy(): void } | null = null
    withKit((k) => {
      if (!destroyed) shown = k.message.loading(...args)
    })
    return {
      destroy() {
        destroyed = true
        shown?.destroy()
      },
    }
  },
  destroyAll: (): void => withKit((k) => k.message.destroyAll()),
}

/** The UI kit's dialogs: info, success, warning, error, create. */
export const dialog = {
  info: (...args: DialogArgs<'info'>): void => withKit((k) => k.dialog.info(...args)),
  success: (...args: DialogArgs<'success'>): void => withKit((k) => k.dialog.success(...args)),
  warning: (...args: DialogArgs<'warning'>): void => withKit((k) => k.dialog.warning(...args)),
  error: (...args: DialogArgs<'error'>): void => withKit((k) => k.dialog.error(...args)),
  create: (...args: DialogArgs<'create'>): void => withKit((k) => k.dialog.create(...args)),
  destroyAll: (): void => withKit((k) => k.dialog.destroyAll()),
}
