// Shared MSW set-up: a test file calls `useMockService()` once; any request without a handler fails the test.
import { afterAll, afterEach, beforeAll, beforeEach } from 'vitest'
import { HttpResponse, type RequestHandler } from 'msw'
import { setupServer } from 'msw/node'
import { settings } from '@/core/settings'

export const server = setupServer()

/** The built-in service base the interface uses when no override is stored. */
export const DEFAULT_BASE = settings.api_base

/** Absolute URL of a path on the default base, for handlers. */
export function at(path: string): string {
  return DEFAULT_BASE + path
}

/** The service's success envelope around `data`. */
export function ok(data: unknown): Response {
  return HttpResponse.json({ data, message: 'ok' })
}

/**
 * Starts the mock service for the file's tests. `defaults` answer in every test; a test's own `server.use(...)`
 * handlers come first, and are dropped after the test.
 */
export function useMockService(...defaults: RequestHandler[]): typeof server {
  beforeAll(() => server.listen({ onUnhandledRequest: 'error' }))
  if (defaults.length > 0) beforeEach(() => server.use(...defaults))
  afterEach(() => server.resetHandlers())
  afterAll(() => server.close())
  return server
}
