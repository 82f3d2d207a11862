// Toasts and confirmation dialogs usable from stores and plain modules (outside component set-up).
//
// The UI kit's discrete API mounts an app of its own with its providers; that happens on the first toast or
// dialog, not at start-up, so the first paint does not wait for it.
import { createDiscreteApi, type DialogApi, type MessageApi } from 'naive-ui'
import { computed } from 'vue'
import { feedbackProviderProps } from './naive'

let discrete: { message: MessageApi; dialog: DialogApi } | null = null

function api(): { message: MessageApi; dialog: DialogApi } {
  if (!discrete) {
    const configProviderProps = computed(() => feedbackProviderProps.value) as unknown as typeof feedbackProviderProps.value
    discrete = createDiscreteApi(['message', 'dialog'], { configProviderProps })
  }
  return discrete
}

/** The UI kit's toasts: success, info, warning, error, loading. */
export const toast = {
  info: (...args: Parameters<MessageApi['info']>) => api().message.info(...args),
  success: (...args: Parameters<MessageApi['success']>) => api().message.success(...args),
  warning: (...args: Parameters<MessageApi['warning']>) => api().message.warning(...args),
  error: (...args: Parameters<MessageApi['error']>) => api().message.error(...args),
  loading: (...args: Parameters<MessageApi['loading']>) => api().message.loading(...args),
  destroyAll: () => api().message.destroyAll(),
}

/** The UI kit's dialogs: info, success, warning, error, create. */
export const dialog = {
  info: (...args: Parameters<DialogApi['info']>) => api().dialog.info(...args),
  success: (...args: Parameters<DialogApi['success']>) => api().dialog.success(...args),
  warning: (...args: Parameters<DialogApi['warning']>) => api().dialog.warning(...args),
  error: (...args: Parameters<DialogApi['error']>) => api().dialog.error(...args),
  create: (...args: Parameters<DialogApi['create']>) => api().dialog.create(...args),
  destroyAll: () => api().dialog.destroyAll(),
}
