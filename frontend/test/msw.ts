// Shared MSW set-up: a test file calls `useMockService()` once; any request without a handler fails the test.
import { afterAll, afterEach, beforeAll } from 'vitest'
import { setupServer } from 'msw/node'
import { settings } from '@/core/settings'

export const server = setupServer()

/** The built-in service base the interface uses when no override is stored. */
export const DEFAULT_BASE = settings.api_base

/** Absolute URL of a path on the default base, for handlers. */
export function at(path: string): string {
  return DEFAULT_BASE + path
}

export function useMockService(): typeof server {
  beforeAll(() => server.listen({ onUnhandledRequest: 'error' }))
  afterEach(() => server.resetHandlers())
  afterAll(() => server.close())
  return server
}
