import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, onBeforeUnmount, onMounted, ref } from 'vue'
import { http, HttpResponse } from 'msw'
import { useMockService } from '@/test/msw'
import { toast } from '@/core/feedback'
import { makeMember, makeRoom as roomFixture, rt } from '@/test/roomFixtures'
import type { Room, RoomMember } from '@/api/rooms'
import { NDatePicker } from 'naive-ui'

// The lobby draws the room the sprint store follows and writes its answers (ready mark, schedule) back to it.
vi.mock('@/core/realtime', async () => (await import('@/test/roomFixtures')).fakeRealtimeModule())
vi.mock('@/core/host', () => ({
  isInsideHost: () => false,
  host: { spawnOverlay: async () => null, closeOverlay: async () => null },
}))

import RoomLobby from './RoomLobby.vue'
import { useSprintStore } from './sprintStore'

const server = useMockService()
const ok = (data: unknown) => HttpResponse.json({ data, message: 'ok' })
const ME = 1
const makeRoom = (over: Partial<Room> = {}): Room => roomFixture({ host_id: ME, ...over })
const member = makeMember

let wrapper: VueWrapper | null = null
let served: { room: Room; members: RoomMember[] } | null = null

beforeEach(() => {
  setActivePinia(createPinia())
  rt.reset()
  served = null
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  useSprintStore().deactivate()
  document.body.innerHTML = ''
})

function serve(room: Room, members: RoomMember[], extra: Parameters<typeof server.use> = []) {
  served = { room, members }
  server.use(...extra)
}

// The lobby as the room page shows it: over the store's room and members, with the page's clock.
const Harness = defineComponent({
  components: { RoomLobby },
  setup() {
    const sprint = useSprintStore()
    const now = ref(Date.now())
    let clock: ReturnType<typeof setInterval> | null = null
    onMounted(() => (clock = setInterval(() => (now.value = Date.now()), 1000)))
    onBeforeUnmount(() => clock && clearInterval(clock))
    return { sprint, now, ME }
  },
  template: '<RoomLobby v-if="sprint.room" :room="sprint.room" :members="sprint.members" :my-id="ME" :now="now" />',
})

async function open(): Promise<void> {
  await useSprintStore().activate(served!.room.id, ME, structuredClone(served!))
  wrapper = mount(Harness, { attachTo: document.body })
  await flushPromises()
}

const text = (sel: string) => document.querySelector(sel)?.textContent?.replace(/\s+/g, ' ').trim() ?? null
function button(label: string): HTMLButtonElement {
  const b = Array.from(document.querySelectorAll('button')).find((el) => el.textContent?.trim() === label)
  if (!b) throw new Error(`no button ${label}`)
  return b as HTMLButtonElement
}

describe('lobby actions', () => {
  it('toggles the own ready mark from the answer and highlights start when everybody is ready', async () => {
    const sent: unknown[] = []
    serve(makeRoom(), [member(ME), member(2, { is_ready: true })], [
      http.post('*/api/mobile/rooms/:id/ready', async ({ request }) => {
        sent.push(await request.json())
        return ok({ is_ready: true })
      }),
    ])
    await open()
    button('我准备好了').click()
    await flushPromises()
    expect(sent).toEqual([{ ready: true }])
    expect(button('✓ 我已准备')).toBeTruthy()
    expect(button('发车（2/2）').classList.contains('primary')).toBe(true)
  })

  it('shows a refused start as a warning with the service message', async () => {
    serve(makeRoom(), [member(ME)], [
      http.post('*/api/mobile/rooms/:id/start', () => HttpResponse.json({ message: '还有人没准备好' }, { status: 422 })),
    ])
    const warning = vi.spyOn(toast, 'warning')
    await open()
    button('发车（0/1）').click()
    await flushPromises()
    expect(warning).toHaveBeenCalledWith('还有人没准备好')
  })

  it('schedules the start at the picked local time in UTC, shows the countdown, and cancels it', async () => {
    const sent: unknown[] = []
    serve(makeRoom(), [member(ME)], [
      http.post('*/api/mobile/rooms/:id/schedule', async ({ request }) => {
        const body = (await request.json()) as { at: string | null }
        sent.push(body)
        return ok({ scheduled_start_at: body.at })
      }),
    ])
    const success = vi.spyOn(toast, 'success')
    await open()
    expect(button('设为预约').disabled).toBe(true)
    const soon = new Date(Date.now() + 2 * 3600_000 + 5 * 60_000 + 30_000)
    soon.setSeconds(0, 0)
    // The themed date picker hands over the picked local moment as epoch milliseconds.
    const picker = () => wrapper!.findComponent(NDatePicker)
    expect(picker().props('format')).toBe('yyyy年MM月dd日 HH:mm')
    picker().vm.$emit('update:value', soon.getTime())
    await flushPromises()
    button('设为预约').click()
    await flushPromises()
    const at = soon.toISOString()
    expect(sent).toEqual([{ at }])
    expect(success).toHaveBeenCalledWith(expect.stringMatching(/^已预约：(今天 |\d\d-\d\d )\d\d:\d\d$/))
    expect(text('.schedule-countdown')).toMatch(/^2 小时 [45] 分后自动发车$/)
    expect(document.querySelector('.schedule-input')).toBeNull()

    button('取消预约').click()
    await flushPromises()
    expect(sent).toEqual([{ at }, { at: null }])
    expect(success).toHaveBeenCalledWith('已取消预约')
    expect(picker().props('value')).toBeNull()
  })
})
