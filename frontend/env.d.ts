/// <reference types="vite/client" />

interface InkdenSettings {
  profile: string
  api_base: string
  broadcasting: { key: string; host: string; port: number; tls: boolean; follow_api_base: boolean }
  update: { endpoint: string; pubkey: string }
  web_url: string
  download_url: string
  support_email: string
  /** Host name of the service's local test deployment; its addresses open on `web_url` instead. */
  local_test_host?: string
}

declare const __INKDEN_SETTINGS__: InkdenSettings

declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}
