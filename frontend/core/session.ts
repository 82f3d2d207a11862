// `SessionStore` (id `auth`): the bearer token and the cached user record, mirrored in local storage so a session
// survives restarts.
import { defineStore } from 'pinia'
import { computed, ref, watch } from 'vue'
import type { UserRecord } from '@/api/auth'
import { STORAGE_KEYS } from './storageKeys'
import { disconnectRealtime } from './realtimeState'

// The service calls load with the first sign-in, sign-out or refresh: the boot path only reads local storage.
const authApi = () => import('@/api/auth')

function readStored(key: string): string | null {
  try {
    return localStorage.getItem(key)
  } catch {
    return null
  }
}

function writeStored(key: string, value: string | null): void {
  try {
    if (value === null) localStorage.removeItem(key)
    else localStorage.setItem(key, value)
  } catch {
    /* storage unavailable: the in-memory session still works for this document */
  }
}

function storedTokenOrNull(): string | null {
  const t = readStored(STORAGE_KEYS.token)
  return t ? t : null
}

/** The cached user record, or null when absent or not valid JSON. */
function storedUserOrNull(): UserRecord | null {
  const raw = readStored(STORAGE_KEYS.user)
  if (!raw) return null
  try {
    const parsed = JSON.parse(raw)
    return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as UserRecord) : null
  } catch {
    return null
  }
}

export const useAuthStore = defineStore('auth', () => {
  const token = ref<string | null>(storedTokenOrNull())
  const user = ref<UserRecord | null>(storedUserOrNull())
  const loading = ref(false)
  const isLoggedIn = computed(() => !!token.value && !!user.value)

  // Writing through keeps local storage the session's durable copy; `adopting` skips the echo when reading it back.
  let adopting = false
  watch(token, (value) => adopting || writeStored(STORAGE_KEYS.token, value ? value : null), { flush: 'sync' })
  watch(user, (value) => adopting || writeStored(STORAGE_KEYS.user, value ? JSON.stringify(value) : null), {
    flush: 'sync',
    deep: true,
  })

  /** Stores a new token; a live realtime connection made with another writer's token is dropped. */
  function takeToken(value: string | null): void {
    if (value !== token.value) disconnectRealtime()
    token.value = value
  }

  /** Sign in with account and password, then fetch the writer's record. */
  async function loginWithPassword(account: string, password: string): Promise<void> {
    loading.value = true
    try {
      takeToken(await (await authApi()).loginByPassword(account, password))
      user.value = await (await authApi()).getCurrentUser()
    } finally {
      loading.value = false
    }
  }

  /** Sign in (or register) with an SMS verification key and code, then fetch the writer's record. */
  async function loginWithSms(key: string, code: string): Promise<void> {
    loading.value = true
    try {
      takeToken(await (await authApi()).loginBySms(key, code))
      user.value = await (await authApi()).getCurrentUser()
    } finally {
      loading.value = false
    }
  }

  /** Adopt a token obtained elsewhere (QR sign-in), then fetch the writer's record. */
  async function loginWithToken(newToken: string): Promise<void> {
    takeToken(newToken)
    user.value = await (await authApi()).getCurrentUser()
  }

  /** Re-reads the writer's record; any failure signs out silently. */
  async function refresh(): Promise<void> {
    if (!token.value) return
    try {
      user.value = await (await authApi()).getCurrentUser()
    } catch {
      clear()
    }
  }

  /** Signs out on the service (failure ignored) and forgets the session. */
  async function logout(): Promise<void> {
    try {
      await (await authApi()).revokeCurrentToken()
    } catch {
      /* the local session ends regardless */
    }
    clear()
  }

  function clear(): void {
    takeToken(null)
    user.value = null
  }

  /**
   * Picks up a session another document of this origin (the other window) wrote to local storage, or one the
   * 401 rule removed. Does nothing when memory and storage already agree.
   */
  function adoptStored(): void {
    const storedToken = storedTokenOrNull()
    if (storedToken === token.value) return
    adopting = true
    try {
      takeToken(storedToken)
      user.value = storedUserOrNull()
    } finally {
      adopting = false
    }
  }

  return { token, user, loading, isLoggedIn, loginWithPassword, loginWithSms, loginWithToken, refresh, logout, adoptStored }
})

export type SessionStore = ReturnType<typeof useAuthStore>
