import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import { http, HttpResponse } from 'msw'
import type { Script } from '@/api/scripts'
import { ok, useMockService } from '@/test/msw'
import PushProjectDialog from './PushProjectDialog.vue'

const feedback = vi.hoisted(() => ({ toast: { success: vi.fn(), error: vi.fn(), warning: vi.fn(), info: vi.fn() } }))
vi.mock('@/core/feedback', () => ({ toast: feedback.toast }))

const server = useMockService()
afterEach(() => {
  feedback.toast.success.mockReset()
  feedback.toast.error.mockReset()
  document.body.innerHTML = ''
})

const script: Script = { id: 5, title: '雨夜', script_type: 'game', meta: { export_dir: '/srv/game/data/dialogues' } }

async function settle() {
  for (let i = 0; i < 3; i++) await nextTick()
  await flushPromises()
  await new Promise((r) => setTimeout(r, 0))
  await flushPromises()
}

async function open(folder = '', meta: Script['meta'] = script.meta) {
  const order: string[] = []
  const flush = vi.fn(async () => (order.push('flush'), true))
  const revalidate = vi.fn(async () => void order.push('revalidate'))
  const wrapper = mount(PushProjectDialog, {
    props: { script: { ...script, meta }, flush, revalidate, show: false, folder },
    attachTo: document.body,
  })
  await wrapper.setProps({ show: true })
  await settle()
  const input = () => document.querySelector<HTMLInputElement>('#push-folder')!
  const write = () => document.querySelector<HTMLButtonElement>('[data-test="push-write"]')!
  return { wrapper, order, flush, revalidate, input, write }
}

describe('PushProjectDialog', () => {
  it('starts from the last folder used, and cannot write a blank folder', async () => {
    const { input, write, wrapper } = await open()
    expect(document.body.textContent).toContain('把编译的对话 JSON + manifest 直接写入游戏工程的 dialogues 目录（零修改可跑）。')
    expect(document.body.textContent).toContain('仅对服务端白名单内的目录生效——本机开发用。')
    expect(input().value).toBe('/srv/game/data/dialogues')
    input().value = '   '
    input().dispatchEvent(new Event('input'))
    await settle()
    expect(write().disabled).toBe(true)
    expect(wrapper.emitted('update:folder')?.at(-1)).toEqual(['   '])
  })

  it('keeps a folder already typed in this editor', async () => {
    const { input } = await open('/srv/other')
    expect(input().value).toBe('/srv/other')
  })

  it.each([
    [true, '已写入 3 个文件到游戏工程（已 git commit）'],
    [false, '已写入 3 个文件到游戏工程'],
  ])('writes the trimmed folder after saving beats (committed %s)', async (committed, message) => {
    const sent: unknown[] = []
    const { order, write, wrapper } = await open(' /srv/game/x ')
    server.use(
      http.post('*/api/mobile/script/scripts/5/push-project', async ({ request }) => {
        order.push('push')
        sent.push(await request.json())
        return ok({ written: 3, committed })
      }),
    )
    write().click()
    await settle()
    expect(order).toEqual(['flush', 'push'])
    expect(sent).toEqual([{ dir: '/srv/game/x' }])
    expect(feedback.toast.success).toHaveBeenCalledWith(message)
    expect(wrapper.emitted('update:show')?.at(-1)).toEqual([false])
    expect(wrapper.emitted('pushed')).toEqual([['/srv/game/x']])
  })

  it.each([
    [422, { message: '剧本还有 1 个错误，修复后才能导出', issues: [{ level: 'error', message: 'x' }] }, true, '剧本还有 1 个错误，修复后才能导出'],
    [403, { message: '该目录不在服务端白名单内，不能写入' }, false, '该目录不在服务端白名单内，不能写入'],
    [422, { message: '请填写游戏工程目录的绝对路径', code: 'bad_dir' }, false, '请填写游戏工程目录的绝对路径'],
  ])('a %i refusal toasts its message; only one with issues validates again', async (status, body, again, message) => {
    const { revalidate, write, wrapper } = await open()
    server.use(http.post('*/api/mobile/script/scripts/5/push-project', () => HttpResponse.json(body, { status })))
    write().click()
    await settle()
    expect(revalidate).toHaveBeenCalledTimes(again ? 1 : 0)
    expect(feedback.toast.error).toHaveBeenCalledWith(message)
    expect(wrapper.emitted('update:show')).toBeUndefined()
  })
})
