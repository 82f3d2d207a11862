// The QR sign-in session: a ticket drawn as a code, a local expiry countdown and a poll that the service decides.
import { ref } from 'vue'
import type { QrPollResult, QrStatus, QrTicket } from '@/api/auth'

export const QR_COUNTDOWN_MS = 1000
export const QR_POLL_MS = 1500

export interface QrSessionDeps {
  create: () => Promise<QrTicket>
  poll: (ticket: string, pollSecret?: string) => Promise<QrPollResult | undefined>
  draw: (url: string) => Promise<void> | void
  /** Signs in with the token the confirmed ticket carries. */
  signIn: (token: string) => Promise<void>
  onSignedIn: () => void
  onCreateFailed: (err: unknown) => void
  onSignInFailed: (err: unknown) => void
}

/** Status line under the code. */
export function qrStatusLine(status: QrStatus, secondsLeft: number): string {
  switch (status) {
    case 'scanned':
      return '已扫码，等你在手机上确认'
    case 'confirmed':
    case 'used':
      return '登录成功'
    case 'expired':
      return '已过期'
    default:
      return secondsLeft > 0 ? `${secondsLeft}s 后过期` : '等待扫码…'
  }
}

export function useQrSession(deps: QrSessionDeps) {
  const status = ref<QrStatus>('pending')
  const secondsLeft = ref(0)
  const ticket = ref<string | null>(null)
  // Only the poller holding the ticket creator's secret is handed the token; it never leaves this closure.
  let pollSecret: string | undefined
  let countdownTimer: ReturnType<typeof setInterval> | null = null
  let pollTimer: ReturnType<typeof setInterval> | null = null
  let signingIn = false
  let polling = false
  // Bumped on every start and stop so answers of an abandoned session are dropped.
  let generation = 0

  function stopCountdown(): void {
    if (countdownTimer) clearInterval(countdownTimer)
    countdownTimer = null
  }

  function stopPoll(): void {
    if (pollTimer) clearInterval(pollTimer)
    pollTimer = null
  }

  /** Stops both timers (leaving the tab or the page). */
  function stop(): void {
    generation++
    stopCountdown()
    stopPoll()
  }

  function tickCountdown(): void {
    secondsLeft.value -= 1
    if (secondsLeft.value <= 0) {
      stopCountdown()
      if (status.value === 'pending' || status.value === 'scanned') status.value = 'expired'
    }
  }

  async function tickPoll(): Promise<void> {
    if (!ticket.value || signingIn || polling) return
    const gen = generation
    polling = true
    let result: QrPollResult | undefined
    try {
      result = await deps.poll(ticket.value, pollSecret)
    } catch {
      return
    } finally {
      polling = false
    }
    if (gen !== generation || !result) return
    if (result.status) status.value = result.status
    if (result.access_token) {
      signingIn = true
      stop()
      try {
        await deps.signIn(result.access_token)
      } catch (err) {
        signingIn = false
        deps.onSignInFailed(err)
        return
      }
      deps.onSignedIn()
      return
    }
    if (result.status === 'expired' || result.status === 'used') {
      stopCountdown()
      stopPoll()
    }
  }

  /** Starts a new session: fresh ticket, code, countdown and poll. */
  async function start(): Promise<void> {
    stop()
    const gen = generation
    status.value = 'pending'
    let created: QrTicket
    try {
      created = await deps.create()
    } catch (err) {
      if (gen === generation) deps.onCreateFailed(err)
      return
    }
    if (gen !== generation) return
    ticket.value = created.ticket
    pollSecret = created.poll_secret
    try {
      await deps.draw(created.qr_url)
    } catch (err) {
      console.warn('[LoginPage] QR draw failed', err)
    }
    if (gen !== generation) return
    secondsLeft.value = Number(created.ttl_seconds) || 0
    countdownTimer = setInterval(tickCountdown, QR_COUNTDOWN_MS)
    pollTimer = setInterval(() => void tickPoll(), QR_POLL_MS)
  }

  return { status, secondsLeft, ticket, start, stop }
}
