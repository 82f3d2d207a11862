// The UI kit's discrete toasts and dialogs: an app of their own with their providers, following the shell's
// theme. Loaded by core/feedback on the first toast or dialog (or once the first screen is up), never by the boot
// path.
import { createDiscreteApi, dateZhCN, zhCN, type ConfigProviderProps, type DialogApi, type MessageApi } from 'naive-ui'
import { computed, type ShallowRef } from 'vue'

export interface FeedbackKit {
  message: MessageApi
  dialog: DialogApi
}

export function createFeedbackKit(props: ShallowRef<ConfigProviderProps>): FeedbackKit {
  const configProviderProps = computed(() => ({ locale: zhCN, dateLocale: dateZhCN, ...props.value })) as unknown as ConfigProviderProps
  return createDiscreteApi(['message', 'dialog'], { configProviderProps })
}
