// Toasts and confirmation dialogs usable from stores and plain modules (outside component set-up).
import { createDiscreteApi, type ConfigProviderProps } from 'naive-ui'
import { computed, ref } from 'vue'

const providerProps = ref<ConfigProviderProps>({})

/** Lets the shell hand its theme to the discrete toasts and dialogs. */
export function setFeedbackTheme(props: ConfigProviderProps): void {
  providerProps.value = props
}

const configProviderProps = computed(() => providerProps.value) as unknown as ConfigProviderProps
const { message, dialog, notification, loadingBar } = createDiscreteApi(
  ['message', 'dialog', 'notification', 'loadingBar'],
  { configProviderProps },
)

/** The UI kit's toasts: success, info, warning, error, loading. */
export const toast = message
export { dialog, notification, loadingBar }
