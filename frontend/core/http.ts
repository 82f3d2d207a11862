// The one configured HTTP client for the service, its envelope, and the error-reading convention.
import axios, { type AxiosError, type AxiosInstance, type InternalAxiosRequestConfig } from 'axios'
import { settings } from './settings'

import { STORAGE_KEYS } from './storageKeys'

export { STORAGE_KEYS }

/** The service's `{data, message}` response wrapper. */
export interface ApiEnvelope<T = unknown> {
  data?: T
  message?: string
  code?: number
}

/** The service base URL: the local override when present and not blank, otherwise the built-in origin. Read anew each call. */
export function serviceBaseUrl(): string {
  let override: string | null = null
  try {
    override = localStorage.getItem(STORAGE_KEYS.apiBase)
  } catch {
    override = null
  }
  if (override && override.trim()) return override.trim()
  return settings.api_base
}

/** The stored bearer token, or '' when none. */
export function storedToken(): string {
  try {
    return localStorage.getItem(STORAGE_KEYS.token) ?? ''
  } catch {
    return ''
  }
}

/** Headers for requests made outside the client (streams, exports): JSON body plus the bearer token when stored. */
export function directHeaders(extra: Record<string, string> = {}): Record<string, string> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json', ...extra }
  const token = storedToken()
  if (token) headers.Authorization = `Bearer ${token}`
  return headers
}

/** Absolute URL of a service path for a direct request. */
export function serviceUrl(path: string): string {
  return serviceBaseUrl() + path
}

function createApiClient(): AxiosInstance {
  const client = axios.create({
    timeout: 30000,
    headers: { 'Content-Type': 'application/json' },
  })
  client.interceptors.request.use((config: InternalAxiosRequestConfig) => {
    config.baseURL = serviceBaseUrl()
    const token = storedToken()
    if (token) config.headers.set('Authorization', `Bearer ${token}`)
    return config
  })
  client.interceptors.response.use(
    (response) => response,
    (error: AxiosError) => {
      if (error?.response?.status === 401) {
        try {
          localStorage.removeItem(STORAGE_KEYS.token)
          localStorage.removeItem(STORAGE_KEYS.user)
        } catch {
          /* storage unavailable: nothing to clear */
        }
      }
      return Promise.reject(error)
    },
  )
  return client
}

/** `ApiClient`: the shared instance every service-call module uses. */
export const api: AxiosInstance = createApiClient()

/** The `data` of an enveloped response body, or undefined. */
export function unwrap<T>(body: ApiEnvelope<T> | undefined | null): T | undefined {
  return body?.data
}

/** The body's `message` of a failed call, when present. */
export function serviceMessage(error: unknown): string | undefined {
  const msg = (error as { response?: { data?: { message?: unknown } } })?.response?.data?.message
  return typeof msg === 'string' && msg ? msg : undefined
}

/** The error's own text (library message or the value itself). */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message
  if (typeof error === 'string') return error
  const msg = (error as { message?: unknown })?.message
  return typeof msg === 'string' ? msg : String(error)
}

/** Error-reading convention: the service's `message`, otherwise the caller's fallback. */
export function errorMessage(error: unknown, fallback: string): string {
  return serviceMessage(error) ?? fallback
}

/** The HTTP status of a failed call, when it had a response. */
export function errorStatus(error: unknown): number | undefined {
  return (error as { response?: { status?: number } })?.response?.status
}
