import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { createAppRouter } from '@/core/router'
import { useAuthStore } from '@/core/session'
import { markPlatform, suppressContextMenu } from '@/core/boot'
import { loadDarkTheme } from '@/core/naive'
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
if (useThemeStore(pinia).mode === 'dark') void loadDarkTheme().then(() => app.mount('#app'))
else app.mount('#app')
