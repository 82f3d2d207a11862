// The contract table: every call of frontend/api/ run against a real inkden-local (built first: build/service).
// Node environment, no MSW and none of the unit tests' set-up; `npm run test:contract`.
import { defineConfig } from 'vitest/config'
import { fileURLToPath, URL } from 'node:url'
import base from './frontend/vite.config'

export default defineConfig({
  ...base,
  test: {
    environment: 'node',
    include: ['api/contract/**/*.contract.ts'],
    setupFiles: [fileURLToPath(new URL('./frontend/api/contract/setup.ts', import.meta.url))],
    testTimeout: 120_000,
    hookTimeout: 60_000,
  },
})
