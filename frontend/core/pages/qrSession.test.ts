import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { QrPollResult } from '@/api/auth'
import { qrStatusLine, useQrSession, type QrSessionDeps } from './qrSession'

type PollAnswer = QrPollResult | Error

function session(ttl: number, answers: PollAnswer[], overrides: Partial<QrSessionDeps> = {}) {
  const polls: string[] = []
  const signIns: string[] = []
  const deps: QrSessionDeps = {
    create: vi.fn(async () => ({ ticket: 'T1', qr_url: 'inkden://qr/T1', ttl_seconds: ttl })),
    poll: vi.fn(async (ticket: string) => {
      polls.push(ticket)
      const next = answers.length > 1 ? answers.shift()! : answers[0]
      if (next instanceof Error) throw next
      return next
    }),
    draw: vi.fn(),
    signIn: vi.fn(async (token: string) => {
      signIns.push(token)
    }),
    onSignedIn: vi.fn(),
    onCreateFailed: vi.fn(),
    onSignInFailed: vi.fn(),
    ...overrides,
  }
  return { qr: useQrSession(deps), deps, polls, signIns }
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('QR session', () => {
  it('draws the code and counts down; at 0 it expires but a later pending poll puts it back', async () => {
    const { qr, deps } = session(2, [{ status: 'pending' }])
    await qr.start()
    expect(deps.draw).toHaveBeenCalledWith('inkden://qr/T1')
    expect(qr.secondsLeft.value).toBe(2)
    expect(qrStatusLine(qr.status.value, qr.secondsLeft.value)).toBe('2s 后过期')
    // The countdown reaches 0 at 2 s; polls answer pending at 1.5 s and 3 s.
    await vi.advanceTimersByTimeAsync(2000)
    expect(qr.secondsLeft.value).toBe(0)
    expect(qr.status.value).toBe('expired')
    expect(qrStatusLine(qr.status.value, 0)).toBe('已过期')
    await vi.advanceTimersByTimeAsync(1000)
    expect(qr.status.value).toBe('pending')
    expect(qrStatusLine(qr.status.value, qr.secondsLeft.value)).toBe('等待扫码…')
    qr.stop()
  })

  it.each(['expired', 'used'] as const)('a "%s" answer stops polling', async (status) => {
    const { qr, polls } = session(120, [{ status: 'scanned' }, { status }])
    await qr.start()
    await vi.advanceTimersByTimeAsync(1500)
    expect(qr.status.value).toBe('scanned')
    await vi.advanceTimersByTimeAsync(1500)
    expect(qr.status.value).toBe(status)
    await vi.advanceTimersByTimeAsync(15000)
    expect(polls).toHaveLength(2)
    expect(qr.secondsLeft.value).toBe(117)
  })

  it('signs in once with the confirmed token and stops', async () => {
    let finish!: () => void
    const { qr, polls, signIns, deps } = session(120, [{ status: 'confirmed', access_token: 'qr-token' }], {
      signIn: vi.fn(() => new Promise<void>((r) => (finish = r))),
    })
    await qr.start()
    await vi.advanceTimersByTimeAsync(1500)
    expect(deps.signIn).toHaveBeenCalledWith('qr-token')
    await vi.advanceTimersByTimeAsync(6000)
    expect(polls).toHaveLength(1)
    finish()
    await vi.advanceTimersByTimeAsync(0)
    expect(deps.onSignedIn).toHaveBeenCalledTimes(1)
    expect(signIns).toHaveLength(0)
  })

  it('a failed token sign-in reports the error', async () => {
    const failure = new Error('bad token')
    const { qr, deps } = session(120, [{ status: 'confirmed', access_token: 'x' }], {
      signIn: vi.fn(async () => {
        throw failure
      }),
    })
    await qr.start()
    await vi.advanceTimersByTimeAsync(1500)
    expect(deps.onSignInFailed).toHaveBeenCalledWith(failure)
    expect(deps.onSignedIn).not.toHaveBeenCalled()
  })

  it('poll failures are ignored and polling goes on', async () => {
    const { qr, polls } = session(120, [new Error('offline'), { status: 'scanned' }])
    await qr.start()
    await vi.advanceTimersByTimeAsync(3000)
    expect(polls).toHaveLength(2)
    expect(qr.status.value).toBe('scanned')
    qr.stop()
  })

  it('stop ends both timers at once', async () => {
    const { qr, polls } = session(120, [{ status: 'pending' }])
    await qr.start()
    qr.stop()
    await vi.advanceTimersByTimeAsync(10000)
    expect(polls).toHaveLength(0)
    expect(qr.secondsLeft.value).toBe(120)
  })

  it('a ticket arriving after stop starts nothing', async () => {
    let resolveCreate!: (t: { ticket: string; qr_url: string; ttl_seconds: number }) => void
    const { qr, polls, deps } = session(120, [{ status: 'pending' }], {
      create: vi.fn(() => new Promise<{ ticket: string; qr_url: string; ttl_seconds: number }>((r) => (resolveCreate = r))),
    })
    const started = qr.start()
    qr.stop()
    resolveCreate({ ticket: 'late', qr_url: 'u', ttl_seconds: 60 })
    await started
    await vi.advanceTimersByTimeAsync(5000)
    expect(polls).toHaveLength(0)
    expect(deps.draw).not.toHaveBeenCalled()
  })

  it('a failed ticket creation is reported', async () => {
    const err = new Error('down')
    const { qr, deps } = session(120, [{ status: 'pending' }], { create: vi.fn(async () => Promise.reject(err)) })
    await qr.start()
    expect(deps.onCreateFailed).toHaveBeenCalledWith(err)
  })
})

describe('status line', () => {
  it.each([
    ['pending', 42, '42s 后过期'],
    ['pending', 0, '等待扫码…'],
    ['scanned', 10, '已扫码，等你在手机上确认'],
    ['confirmed', 10, '登录成功'],
    ['used', 0, '登录成功'],
    ['expired', 0, '已过期'],
  ] as const)('%s with %i s left', (status, seconds, line) => {
    expect(qrStatusLine(status, seconds)).toBe(line)
  })
})
