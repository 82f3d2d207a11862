// `RealtimeClient`: this document's single Pusher-protocol connection to the broadcasting server, created on first
// use. Channels are private; event names given with a leading "." are used exactly as the service sends them.
import Echo from 'laravel-echo'
import Pusher from 'pusher-js'
import { settings } from './settings'
import { documentServiceOrigin, serviceBaseUrl, storedToken } from './http'
import { currentRealtime, disconnectRealtime, setCurrentRealtime } from './realtimeState'

export { disconnectRealtime }

export type RealtimeClient = Echo<'reverb'>
type PrivateChannel = ReturnType<RealtimeClient['private']>

/**
 * Where the WebSocket goes: fixed settings, or the host, port and scheme of the service base — in the local
 * profile, and whenever the base is the origin of the document the service itself served.
 */
export function broadcastEndpoint(
  base: string = serviceBaseUrl(),
  servedBy: string | null = documentServiceOrigin(),
): { host: string; port: number; tls: boolean } {
  const b = settings.broadcasting
  if (b.follow_api_base || (servedBy !== null && base === servedBy)) {
    try {
      const url = new URL(base)
      const tls = url.protocol === 'https:'
      return { host: url.hostname, port: url.port ? Number(url.port) : tls ? 443 : 80, tls }
    } catch {
      /* an unusable override: fall back to the fixed settings */
    }
  }
  return { host: b.host, port: b.port, tls: b.tls }
}

function createClient(): RealtimeClient {
  const base = serviceBaseUrl()
  const token = storedToken()
  const endpoint = broadcastEndpoint(base)
  return new Echo({
    broadcaster: 'reverb',
    Pusher,
    key: settings.broadcasting.key,
    wsHost: endpoint.host,
    wsPort: endpoint.port,
    wssPort: endpoint.port,
    forceTLS: endpoint.tls,
    enabledTransports: ['ws', 'wss'],
    disableStats: true,
    authEndpoint: `${base}/broadcasting/auth`,
    auth: { headers: token ? { Authorization: `Bearer ${token}` } : {} },
    withoutInterceptors: true,
  } as ConstructorParameters<typeof Echo<'reverb'>>[0])
}

/** The document's connection, created and connected on the first call. */
export function getRealtime(): RealtimeClient {
  let client = currentRealtime<RealtimeClient>()
  if (!client) {
    client = createClient()
    setCurrentRealtime(client)
  }
  return client
}

/** Subscribes once per name to "private-{name}" and returns the channel; later calls return the same channel. */
export function privateChannel(name: string): PrivateChannel {
  return getRealtime().private(name)
}

/** Binds a handler; "." in front means the event name is taken exactly as sent by the service. */
export function listen<T = unknown>(channel: PrivateChannel, event: string, handler: (payload: T) => void): PrivateChannel {
  return channel.listen(event, handler as (payload: unknown) => void) as PrivateChannel
}

/**
 * Calls `handler` when the subscription is refused after the fact (the channel authorisation answered 403, or the
 * server rejected the subscription); `privateChannel` itself returns before the authorisation is asked.
 */
export function onSubscriptionError(channel: PrivateChannel, handler: (error: unknown) => void): PrivateChannel {
  return channel.error(handler) as PrivateChannel
}

/** Leaves `name` under every prefix it may have been joined with; unknown names are ignored. */
export function leave(name: string): void {
  currentRealtime<RealtimeClient>()?.leave(name)
}

/** True while a connection object exists (for tests and diagnostics). */
export function hasRealtime(): boolean {
  return currentRealtime() !== null
}
