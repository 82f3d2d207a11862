// Holds this document's realtime connection without loading the protocol client, so the session can drop the
// connection on sign-in and sign-out while the client library stays out of the boot module.

interface Disconnectable {
  disconnect(): void
}

let current: Disconnectable | null = null

export function currentRealtime<T extends Disconnectable>(): T | null {
  return current as T | null
}

export function setCurrentRealtime(client: Disconnectable | null): void {
  current = client
}

/** Closes the connection, if any; the next use builds a fresh one from the current base and token. */
export function disconnectRealtime(): void {
  const old = current
  if (!old) return
  current = null
  try {
    old.disconnect()
  } catch {
    /* already closed */
  }
}
