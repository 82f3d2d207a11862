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

/** Where the document came from, as far as choosing a service base goes. */
export interface DocumentPlace {
  /** `location.protocol` and `location.origin` of the document. */
  protocol: string
  origin: string
  /** True inside the desktop host (its bridge is present). */
  inHost: boolean
  /** True under the development server, which serves the interface but is not the service. */
  dev: boolean
}

function currentPlace(): DocumentPlace {
  const loc = typeof location === 'undefined' ? null : location
  return {
    protocol: loc?.protocol ?? '',
    origin: loc?.origin ?? '',
    inHost: typeof window !== 'undefined' && !!window.inkdenHost,
    dev: !!import.meta.env.DEV,
  }
}

/**
 * The document's own origin when the built interface was loaded over http(s) in a plain browser — then the local
 * service itself served it, on whatever port it was started with. Null inside the host (its profile holds) and
 * under the development server.
 */
export function documentServiceOrigin(place: DocumentPlace = currentPlace()): string | null {
  if (place.inHost || place.dev) return null
  if (place.protocol !== 'http:' && place.protocol !== 'https:') return null
  return place.origin && place.origin !== 'null' ? place.origin : null
}

/**
 * The service base URL, read anew each call: the local override when present and not blank, otherwise the
 * document's own origin when the service served it, otherwise the built-in origin.
 */
export function serviceBaseUrl(place: DocumentPlace = currentPlace()): string {
  let override: string | null = null
  try {
    override = localStorage.getItem(STORAGE_KEYS.apiBase)
  } catch {
    override = null
  }
  if (override && override.trim()) return override.trim()
  return documentServiceOrigin(place) ?? settings.api_base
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

/** Shown for a request that never got an answer (service not running, connection refused or dropped). */
export const NETWORK_ERROR_TEXT = '网络连接失败，请检查本地服务是否在运行'

/** True for a failed request that got no HTTP answer at all (not a cancellation). */
export function isTransportError(error: unknown): boolean {
  if (!axios.isAxiosError(error)) return error instanceof TypeError && /fetch|load failed|network/i.test(error.message)
  return !error.response && error.code !== 'ERR_CANCELED'
}

/** The error's own text (library message or the value itself); transport failures read in Chinese. */
export function errorText(error: unknown): string {
  if (isTransportError(error)) return NETWORK_ERROR_TEXT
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
