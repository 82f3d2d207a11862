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

// Reading failures is owned by ./errors; these names stay importable from the client for its callers.
export {
  serviceMessage,
  NETWORK_ERROR_TEXT,
  isTransportError,
  errorText,
  errorMessage,
  errorStatus,
  ResponseError,
  responseError,
} from './errors'
