import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import { http } from 'msw'
import type { Script, ValidationReport } from '@/api/scripts'
import { ok, useMockService } from '@/test/msw'
import ScriptSidePanel from './ScriptSidePanel.vue'

const server = useMockService()
afterEach(() => {
  document.body.innerHTML = ''
})

const script: Script = {
  id: 5,
  title: '雨夜',
  script_type: 'game',
  book_id: null,
  clues: [{ id: 1, name: '车票', status: 'paid_off' }],
  vars: [{ id: 1, var_key: 'affection.lin', var_kind: 'affection' }],
}

async function settle() {
  for (let i = 0; i < 5; i++) await nextTick()
  await new Promise((r) => setTimeout(r, 0))
  await flushPromises()
}

function setup(report: ValidationReport | null = null, tab = 'issues') {
  const order: string[] = []
  const flush = vi.fn(async () => {
    order.push('flush')
    return true
  })
  const reload = vi.fn(async () => {
    order.push('reload')
  })
  const reloadAfterRestore = vi.fn(async () => {
    order.push('reloadAfterRestore')
  })
  const wrapper = mount(ScriptSidePanel, {
    props: { script, scene: null, characters: [], report, flush, reload, reloadAfterRestore, tab: tab as never },
    attachTo: document.body,
  })
  return { wrapper, flush, reload, reloadAfterRestore, order }
}

describe('ScriptSidePanel', () => {
  it('asks for a check before any report, then registers exactly the variable an issue names', async () => {
    const sent: unknown[] = []
    server.use(
      http.post('*/api/mobile/script/scripts/5/vars', async ({ request }) => {
        sent.push(await request.json())
        return ok({ id: 2 })
      }),
    )
    const none = setup()
    expect(none.wrapper.get('[data-test="export-check"]').text()).toContain('点顶部「校验」检查导出可用性')
    none.wrapper.unmount()

    const { wrapper, reload } = setup({
      errors: 1,
      warnings: 0,
      issues: [{ level: 'error', scene: 'S1 门外', code: 'unregistered_var', message: '变量「items.ticket」未注册' }],
    })
    await wrapper.get('[data-test="issue-register"]').trigger('click')
    await settle()
    expect(sent).toEqual([{ var_key: 'items.ticket', var_kind: 'item' }])
    expect(reload).toHaveBeenCalled()
  })

  it.each([
    ['items.key', 'item'],
    ['npc.met', 'flag'],
    ['  stat.hp ', 'stat'],
  ])('registers %j with kind %j and clears the input', async (key, kind) => {
    const sent: unknown[] = []
    server.use(
      http.post('*/api/mobile/script/scripts/5/vars', async ({ request }) => {
        sent.push(await request.json())
        return ok({ id: 2 })
      }),
    )
    const { wrapper } = setup(null, 'vars')
    const input = wrapper.get('input')
    await input.setValue(key)
    await input.trigger('keyup', { key: 'Enter' })
    await settle()
    expect(sent).toEqual([{ var_key: key.trim(), var_kind: kind }])
    expect((wrapper.get('input').element as HTMLInputElement).value).toBe('')
  })

  it('adds a clue even when the call fails, then reloads', async () => {
    server.use(http.post('*/api/mobile/script/scripts/5/clues', () => new Response(null, { status: 500 })))
    const { wrapper, reload } = setup(null, 'clues')
    expect(wrapper.get('[data-test="clue"]').text()).toContain('已兑现')
    await wrapper.get('input').setValue('  雨伞 ')
    await wrapper.findAll('button').find((b) => b.text() === '添加')!.trigger('click')
    await settle()
    expect(reload).toHaveBeenCalledTimes(1)
  })

  it('restores a snapshot after asking: flush, restore, reload without flushing, list again', async () => {
    let lists = 0
    const restored: string[] = []
    server.use(
      http.get('*/api/mobile/script/scripts/5/snapshots', () => {
        lists += 1
        return ok({ items: [{ id: 9, label: '恢复前自动备份', beats_count: 12, created_at: '2026-03-07 09:05:44' }] })
      }),
      http.post('*/api/mobile/script/scripts/5/snapshots/9/restore', ({ request }) => {
        restored.push(request.url)
        return ok(null)
      }),
    )
    const { wrapper, order } = setup(null, 'history')
    await settle()
    expect(wrapper.get('[data-test="snapshot"]').text()).toContain('12 拍 · 3/7 09:05')
    await wrapper.get('[data-test="snapshot-restore"]').trigger('click')
    await settle()
    const dialog = document.querySelector('.n-dialog')!
    expect(dialog.textContent).toContain('恢复到此快照？')
    expect(dialog.textContent).toContain('将回到「恢复前自动备份」（12 拍 · 3/7 09:05）。当前状态会先自动备份一份，可再恢复回来。')
    ;[...dialog.querySelectorAll('button')].find((b) => b.textContent?.trim() === '恢复')!.click()
    await settle()
    expect(restored).toHaveLength(1)
    expect(order).toEqual(['flush', 'reloadAfterRestore'])
    expect(lists).toBe(2)
  })

  it('tells standalone scripts to write names in lines when there are no characters', () => {
    const { wrapper } = setup(null, 'cast')
    expect(wrapper.text()).toContain('独立剧本不挂作品，人物直接在对白里写名字即可')
  })
})
