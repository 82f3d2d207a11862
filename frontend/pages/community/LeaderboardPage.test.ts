import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { http } from 'msw'
import { at, ok, useMockService } from '@/test/msw'
import LeaderboardPage from './LeaderboardPage.vue'

const server = useMockService()
let wrapper: VueWrapper | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
})

const entry = (rank: number, is_me = false) => ({
  user_id: rank * 10,
  rank,
  name: `作家${rank}`,
  books_count: 2,
  total_words: 12345 * (10 - rank),
  is_me,
})

describe('LeaderboardPage', () => {
  it('medals the first three, marks the writer and shows the own rank', async () => {
    server.use(http.get(at('/api/mobile/leaderboard/writers'), () => ok({ items: [1, 2, 3, 4].map((r) => entry(r, r === 4)), my_rank: 4 })))
    wrapper = mount(LeaderboardPage)
    await flushPromises()
    expect(wrapper.findAll('.rank').map((r) => r.text())).toEqual(['🥇', '🥈', '🥉', '#4'])
    expect(wrapper.find('.entry.me .name').text()).toBe('作家4')
    expect(wrapper.find('.my-rank').text()).toBe('我是第 4 名')
    expect(wrapper.find('.entry.top-1 .words strong').text()).toBe('111,105')
    expect(wrapper.find('.books').text()).toBe('2 部作品')
  })

  it('says so when nobody is ranked, without an own rank', async () => {
    server.use(http.get(at('/api/mobile/leaderboard/writers'), () => ok({ items: [] })))
    wrapper = mount(LeaderboardPage)
    await flushPromises()
    expect(wrapper.text()).toContain('排行榜暂时还没数据')
    expect(wrapper.find('.my-rank').exists()).toBe(false)
  })
})
