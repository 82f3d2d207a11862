import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { createAppRouter } from '@/core/router'
import { useAuthStore } from '@/core/session'
import { markPlatform, suppressContextMenu } from '@/core/boot'
import '@/core/styles/global.css'

markPlatform()
suppressContextMenu()

const app = createApp(App)
const pinia = createPinia()
app.use(pinia)
const router = createAppRouter({ beforeGuard: () => useAuthStore(pinia).adoptStored() })
app.use(router)
app.mount('#app')
