import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { RoomChannelListener } from './roomChannel'

vi.mock('@/core/realtime', async () => (await import('@/test/roomFixtures')).fakeRealtimeModule())

import { rt } from '@/test/roomFixtures'
import { openRoomChannel, roomChannelUsers } from './roomChannel'

function recorder() {
  const heard: string[] = []
  const errors: unknown[] = []
  const listener: RoomChannelListener = {
    onEvent: (event, payload) => heard.push(`${event} ${JSON.stringify(payload)}`),
    onError: (e) => errors.push(e),
  }
  return { heard, errors, listener }
}

const releases: (() => void)[] = []
function open(roomId: number, listener: RoomChannelListener) {
  const release = openRoomChannel(roomId, listener)
  releases.push(release)
  return release
}

beforeEach(() => rt.reset())
afterEach(() => {
  for (const r of releases.splice(0)) r()
  vi.restoreAllMocks()
})

describe('one channel per room, shared by its users', () => {
  it('subscribes once, tells every user, and leaves only when the last one lets go', () => {
    const a = recorder()
    const b = recorder()
    const releaseA = open(5, a.listener)
    const releaseB = open(5, b.listener)
    expect(rt.subscribed).toEqual(['room.5'])
    expect(roomChannelUsers(5)).toBe(2)
    rt.emit('room.5', 'room.started', { started_at: 'x' })
    releaseA()
    releaseA() // twice is once
    expect(rt.left).toEqual([])
    rt.emit('room.5', 'room.ended', {})
    expect(a.heard).toEqual(['room.started {"started_at":"x"}'])
    expect(b.heard).toEqual(['room.started {"started_at":"x"}', 'room.ended {}'])
    releaseB()
    expect(rt.left).toEqual(['room.5'])
    expect(roomChannelUsers(5)).toBe(0)
  })

  it('a refused subscription is logged once and reaches current and later users; after all let go a new one retries', () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    const a = recorder()
    open(7, a.listener)
    rt.refuse('room.7')
    rt.refuse('room.7')
    const late = recorder()
    open(7, late.listener)
    expect(log).toHaveBeenCalledTimes(1)
    expect(log).toHaveBeenCalledWith('[Room] realtime setup failed', { type: 'AuthError', status: 403 })
    expect([a.errors.length, late.errors.length]).toEqual([1, 1])
    for (const r of releases.splice(0)) r()
    const again = recorder()
    open(7, again.listener)
    expect(rt.subscribed).toEqual(['room.7', 'room.7'])
    expect(again.errors).toEqual([])
  })

  it('no connection at all: the user hears the failure at once and nothing is bound', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    rt.failSubscribe = true
    const a = recorder()
    open(3, a.listener)
    expect(a.errors).toEqual([new Error('socket down')])
    expect(rt.bound('room.3')).toBe(0)
  })
})
