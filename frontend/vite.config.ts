import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'
import { readFileSync } from 'node:fs'
import { fileURLToPath, URL } from 'node:url'

// Deployment settings are chosen at build time: INKDEN_PROFILE=production picks config/production.json.
const profile = process.env.INKDEN_PROFILE || 'local'
const settings = JSON.parse(
  readFileSync(fileURLToPath(new URL(`../config/${profile}.json`, import.meta.url)), 'utf8'),
)

export default defineConfig({
  root: fileURLToPath(new URL('.', import.meta.url)),
  base: './',
  plugins: [vue()],
  define: {
    __INKDEN_SETTINGS__: JSON.stringify(settings),
  },
  resolve: {
    alias: { '@': fileURLToPath(new URL('.', import.meta.url)) },
  },
  build: {
    outDir: fileURLToPath(new URL('../build/frontend', import.meta.url)),
    emptyOutDir: true,
    target: 'es2022',
  },
  test: {
    environment: 'jsdom',
    include: ['**/*.test.ts'],
    exclude: ['**/node_modules/**'],
    setupFiles: [fileURLToPath(new URL('./test/setup.ts', import.meta.url))],
    restoreMocks: true,
  },
})
