import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { http, HttpResponse } from 'msw'
import { useMockService } from '@/test/msw'
import type { RoomRanking } from '@/api/rooms'
import RoomResultModal from './RoomResultModal.vue'

const server = useMockService()
let wrapper: VueWrapper | null = null

function ranking(userId: number, words: number, over: Partial<RoomRanking> = {}): RoomRanking {
  return { user_id: userId, name: `作者${userId}`, is_host: false, cheat_status: 'clean', words, wpm: Math.round(words / 30), ...over }
}

beforeEach(() => {
  // jsdom has no 2D canvas; the card's drawing is covered by its own tests.
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null)
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
})

async function showResult(rankings: RoomRanking[]) {
  server.use(
    http.get('*/api/mobile/rooms/:id/result', () =>
      HttpResponse.json({
        data: { room: { room_code: '一马当先', name: '夜行', duration_minutes: 30 }, rankings, total_words: 0 },
        message: 'ok',
      }),
    ),
  )
  wrapper = mount(RoomResultModal, { props: { roomId: 5, show: true }, attachTo: document.body })
  await flushPromises()
  return Array.from(document.querySelectorAll('.result-row')).map((row) => ({
    mark: row.querySelector('.rank-mark')?.textContent?.trim(),
    flag: row.querySelector('.tag.suspect, .tag.out')?.textContent?.trim() ?? '',
  }))
}

describe('result ranking', () => {
  it.each<[string, RoomRanking[], { mark: string; flag: string }[]]>([
    [
      'clean writers take the medals',
      [ranking(1, 300), ranking(2, 200), ranking(3, 100), ranking(4, 50)],
      [
        { mark: '🥇', flag: '' },
        { mark: '🥈', flag: '' },
        { mark: '🥉', flag: '' },
        { mark: '#4', flag: '' },
      ],
    ],
    [
      'a suspect ranked after the clean writers takes no medal and shows the flag',
      [ranking(1, 300), ranking(2, 900, { cheat_status: 'suspect' }), ranking(3, 800, { cheat_status: 'confirmed' })],
      [
        { mark: '🥇', flag: '' },
        { mark: '#2', flag: '⚠ 嫌疑' },
        { mark: '✕', flag: '✕ 已剔除' },
      ],
    ],
    [
      'a suspect in first place (nobody clean) still takes no gold',
      [ranking(2, 900, { cheat_status: 'suspect' }), ranking(3, 100, { cheat_status: 'suspect' })],
      [
        { mark: '#1', flag: '⚠ 嫌疑' },
        { mark: '#2', flag: '⚠ 嫌疑' },
      ],
    ],
  ])('%s', async (_name, rankings, expected) => {
    expect(await showResult(rankings)).toEqual(expected)
  })
})

describe('closing the result', () => {
  it.each([
    ['Esc', { key: 'Escape' }, 1],
    ['Esc while an input method composes', { key: 'Escape', isComposing: true }, 0],
    ['another key', { key: 'Enter' }, 0],
  ])('%s', async (_name, init, closes) => {
    await showResult([ranking(1, 300)])
    window.dispatchEvent(new KeyboardEvent('keydown', { ...init, bubbles: true }))
    expect(wrapper!.emitted('close') ?? []).toHaveLength(closes)
  })
})
