import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { createAppRouter } from '@/core/router'
import { useAuthStore } from '@/core/session'
import { markPlatform, suppressContextMenu } from '@/core/boot'
import { loadDarkTheme } from '@/core/naive'
import { warmFeedback } from '@/core/feedback'
import { useThemeStore } from '@/core/theme'
import '@/core/styles/global.css'

markPlatform()
suppressContextMenu()

const app = createApp(App)
const pinia = createPinia()
app.use(pinia)
const router = createAppRouter({ beforeGuard: () => useAuthStore(pinia).adoptStored() })
app.use(router)
// A writer who left the app dark gets the dark theme before the first frame rather than a light flash.
function mount(): void {
  app.mount('#app')
  // Toasts and dialogs load once the first screen has had its turn.
  setTimeout(() => void warmFeedback().catch(() => undefined), 1500)
}
if (useThemeStore(pinia).mode === 'dark') void loadDarkTheme().then(mount)
else mount()
