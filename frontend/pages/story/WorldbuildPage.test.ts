import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createMemoryHistory, createRouter } from 'vue-router'
import { http, HttpResponse } from 'msw'
import { ok, useMockService } from '@/test/msw'
import { toast } from '@/core/feedback'
import type { Setting } from '@/api/worldbuilding'
import WorldbuildPage from './WorldbuildPage.vue'

const server = useMockService()
afterEach(() => {
  document.body.innerHTML = ''
})

const setting = (id: number, type: string, extra: Partial<Setting> = {}): Setting => ({
  id,
  type,
  name: `设定${id}`,
  aliases: [],
  summary: `简介${id}`,
  importance: 5,
  meta: {},
  ...extra,
})

/** Serves a book's settings by type and records the type asked for. */
function settingsHandler(byType: Record<string, Setting[]>, asked: string[] = []) {
  return http.get('*/api/mobile/worldbuild/books/3/settings', ({ request }) => {
    const type = new URL(request.url).searchParams.get('type') ?? ''
    asked.push(type)
    return ok({
      items: byType[type] ?? [],
      counts: Object.fromEntries(Object.entries(byType).map(([k, v]) => [k, v.length])),
    })
  })
}

async function mountAt(path: string) {
  const blank = { render: () => null }
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/worldbuild', name: 'worldbuildHub', component: WorldbuildPage },
      { path: '/worldbuild/:bookId', name: 'worldbuild', component: WorldbuildPage, props: true },
      { path: '/outline/:id', name: 'outlineDetail', component: blank },
    ],
  })
  await router.push(path)
  const bookId = router.currentRoute.value.params.bookId as string | undefined
  const wrapper = mount(WorldbuildPage, { props: { bookId }, global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  await flushPromises()
  return { wrapper, router }
}

function button(text: string): HTMLButtonElement {
  const b = Array.from(document.body.querySelectorAll('button')).find((el) => el.textContent?.trim() === text)
  if (!b) throw new Error(`no button ${text}`)
  return b as HTMLButtonElement
}

const tabCount = (type: string) => document.body.querySelector(`.tab[data-type="${type}"] .tab-count`)?.textContent

describe('WorldbuildPage entry points', () => {
  it('ignores an unknown type query', async () => {
    const asked: string[] = []
    server.use(settingsHandler({ character: [setting(1, 'character')] }, asked))
    const { wrapper } = await mountAt('/worldbuild/3?type=monsters')
    expect(asked).toEqual(['character'])
    expect(wrapper.find('.tab.active').attributes('data-type')).toBe('character')
    wrapper.unmount()
  })

  it('leaves a setting query alone when that setting is not on the tab', async () => {
    server.use(settingsHandler({ place: [setting(1, 'place')] }))
    const { wrapper, router } = await mountAt('/worldbuild/3?type=place&setting=99')
    expect(document.body.querySelector('.setting-form')).toBeNull()
    expect(router.currentRoute.value.query).toEqual({ type: 'place', setting: '99' })
    wrapper.unmount()
  })

  it('opens the edit form for a setting query and then drops it from the address', async () => {
    server.use(
      settingsHandler({ place: [setting(1, 'place')] }),
      http.get('*/api/mobile/worldbuild/settings/1', () => ok({ setting: setting(1, 'place', { content: '全文' }) })),
    )
    const { wrapper, router } = await mountAt('/worldbuild/3?type=place&setting=1')
    expect(document.body.querySelector('.setting-form')?.textContent).toContain('编辑设定')
    expect(document.body.querySelector<HTMLTextAreaElement>('.content-input textarea')?.value).toBe('全文')
    expect(router.currentRoute.value.query).toEqual({ type: 'place' })
    wrapper.unmount()
  })

  it('opens the detail of a highlighted setting of another type with its own type label', async () => {
    server.use(
      settingsHandler({ character: [setting(1, 'character')] }),
      http.get('*/api/mobile/worldbuild/settings/8', () => ok({ setting: setting(8, 'faction', { name: '苍穹宗' }) })),
      http.get('*/api/mobile/worldbuild/settings/8/outline-refs', () => ok({ items: [], total: 0 })),
    )
    const { wrapper, router } = await mountAt('/worldbuild/3?highlight=8')
    await flushPromises()
    const detail = document.body.querySelector('.setting-detail')
    expect(detail?.textContent).toContain('苍穹宗')
    expect(detail?.querySelector('.type-tag')?.textContent).toBe('组织势力')
    expect(router.currentRoute.value.query).toEqual({})
    wrapper.unmount()
  })
})

describe('WorldbuildPage entry points while the page stays', () => {
  it('follows setting, type and highlight queries added to the address of the same book', async () => {
    const asked: string[] = []
    server.use(
      settingsHandler({ character: [setting(1, 'character')], place: [setting(2, 'place')] }, asked),
      http.get('*/api/mobile/worldbuild/settings/1', () => ok({ setting: setting(1, 'character', { content: '人物全文' }) })),
      http.get('*/api/mobile/worldbuild/settings/8', () => ok({ setting: setting(8, 'faction', { name: '苍穹宗' }) })),
      http.get('*/api/mobile/worldbuild/settings/8/outline-refs', () => ok({ items: [], total: 0 })),
    )
    const { wrapper, router } = await mountAt('/worldbuild/3')
    expect(asked).toEqual(['character'])

    await router.push('/worldbuild/3?setting=1')
    await flushPromises()
    await flushPromises()
    expect(document.body.querySelector('.setting-form')?.textContent).toContain('编辑设定')
    expect(document.body.querySelector<HTMLTextAreaElement>('.content-input textarea')?.value).toBe('人物全文')
    expect(router.currentRoute.value.query).toEqual({})

    await router.push('/worldbuild/3?type=place')
    await flushPromises()
    expect(asked).toEqual(['character', 'place'])
    expect(wrapper.find('.tab.active').attributes('data-type')).toBe('place')

    await router.push('/worldbuild/3?type=place&highlight=8')
    await flushPromises()
    await flushPromises()
    expect(document.body.querySelector('.setting-detail')?.textContent).toContain('苍穹宗')
    expect(router.currentRoute.value.query).toEqual({ type: 'place' })
    expect(asked).toEqual(['character', 'place'])
    wrapper.unmount()
  })
})

describe('WorldbuildPage editing', () => {
  it('refuses a blank name without a request', async () => {
    server.use(settingsHandler({ character: [] }))
    const warning = vi.spyOn(toast, 'warning')
    const { wrapper } = await mountAt('/worldbuild/3')
    button('新建').click()
    await flushPromises()
    const name = document.body.querySelector<HTMLInputElement>('.setting-form .name-input input')!
    name.value = '   '
    name.dispatchEvent(new Event('input'))
    await flushPromises()
    button('保存').click()
    await flushPromises()
    expect(warning).toHaveBeenCalledWith('请填写名称')
    wrapper.unmount()
  })

  it('sends no summary for an emptied one', async () => {
    let patch: unknown = null
    server.use(
      settingsHandler({ character: [setting(1, 'character', { aliases: ['阿林'] })] }),
      http.get('*/api/mobile/worldbuild/settings/1', () => ok({ setting: setting(1, 'character') })),
      http.patch('*/api/mobile/worldbuild/settings/1', async ({ request }) => {
        patch = await request.json()
        return ok({ setting: setting(1, 'character') })
      }),
    )
    const { wrapper } = await mountAt('/worldbuild/3')
    button('编辑').click()
    await flushPromises()
    const summary = document.body.querySelector<HTMLInputElement>('.setting-form .summary-input input')!
    summary.value = '  '
    summary.dispatchEvent(new Event('input'))
    await flushPromises()
    button('保存').click()
    await flushPromises()
    expect(patch).toEqual({ name: '设定1', aliases: ['阿林'], importance: 5 })
    wrapper.unmount()
  })

  it('lowers only the current tab count when a card goes to the trash', async () => {
    server.use(
      settingsHandler({ character: [setting(1, 'character'), setting(2, 'character')], place: [setting(5, 'place')] }),
      http.delete('*/api/mobile/worldbuild/settings/1', () => ok(null)),
    )
    const { wrapper } = await mountAt('/worldbuild/3')
    expect(tabCount('character')).toBe('2')
    const card = document.body.querySelector('.setting-card[data-setting-id="1"]')!
    ;(Array.from(card.querySelectorAll('button')).find((b) => b.textContent === '移到回收站') as HTMLButtonElement).click()
    await flushPromises()
    const confirm = Array.from(document.body.querySelectorAll('.n-dialog button')).find(
      (b) => b.textContent?.trim() === '移到回收站',
    ) as HTMLButtonElement
    confirm.click()
    await flushPromises()
    expect(document.body.querySelector('.setting-card[data-setting-id="1"]')).toBeNull()
    expect(tabCount('character')).toBe('1')
    expect(tabCount('place')).toBe('1')
    wrapper.unmount()
  })

  it('opens no result dialog when AI extraction returns nothing', async () => {
    let body: unknown = null
    server.use(
      settingsHandler({ character: [] }),
      http.post('*/api/mobile/worldbuild/books/3/ai-generate', async ({ request }) => {
        body = await request.json()
        return ok({ items: [] })
      }),
    )
    const warning = vi.spyOn(toast, 'warning')
    const { wrapper } = await mountAt('/worldbuild/3')
    button('AI 一键抽取').click()
    await flushPromises()
    expect(body).toEqual({ type: 'character', count: 5 })
    expect(warning).toHaveBeenCalledWith('AI 没有生成有效结果')
    expect(document.body.querySelector('.ai-results')).toBeNull()
    wrapper.unmount()
  })

  it('keeps failed AI results for a retry and drops the ones already created', async () => {
    const created: string[] = []
    server.use(
      settingsHandler({ character: [] }),
      http.post('*/api/mobile/worldbuild/books/3/ai-generate', () =>
        ok({ items: [{ name: '甲', importance: 6 }, { name: '乙', importance: 4 }] }),
      ),
      http.post('*/api/mobile/worldbuild/books/3/settings', async ({ request }) => {
        const b = (await request.json()) as { name: string }
        if (b.name === '乙') return HttpResponse.json({ message: '名称重复' }, { status: 422 })
        created.push(b.name)
        return ok({ setting: setting(9, 'character', { name: b.name }) })
      }),
    )
    const error = vi.spyOn(toast, 'error')
    const { wrapper } = await mountAt('/worldbuild/3')
    button('AI 一键抽取').click()
    await flushPromises()
    button('保存选中 2 条').click()
    await flushPromises()
    expect(created).toEqual(['甲'])
    expect(error).toHaveBeenCalledWith('保存失败：名称重复')
    expect(Array.from(document.body.querySelectorAll('.ai-card .card-name')).map((n) => n.textContent)).toEqual(['乙'])
    wrapper.unmount()
  })
})

describe('WorldbuildPage trash', () => {
  it('restores a setting and reloads the list and counts', async () => {
    let restored = false
    server.use(
      http.get('*/api/mobile/worldbuild/books/3/settings', () =>
        ok({ items: restored ? [setting(4, 'character')] : [], counts: { character: restored ? 1 : 0 } }),
      ),
      http.get('*/api/mobile/worldbuild/books/3/settings-trash', () =>
        ok({ items: [setting(4, 'character', { deleted_at: '2025-05-01T00:00:00Z' })] }),
      ),
      http.post('*/api/mobile/worldbuild/settings/4/restore', () => {
        restored = true
        return ok({ setting: setting(4, 'character') })
      }),
    )
    const { wrapper } = await mountAt('/worldbuild/3')
    button('回收站').click()
    await flushPromises()
    const row = document.body.querySelector('.settings-trash .trash-row')!
    expect(row.textContent).toContain('人物')
    expect(row.textContent).toContain('删除于')
    button('恢复').click()
    await flushPromises()
    expect(document.body.querySelector('.settings-trash')?.textContent).toContain('回收站为空')
    expect(tabCount('character')).toBe('1')
    expect(document.body.querySelector('.setting-card[data-setting-id="4"]')).not.toBeNull()
    wrapper.unmount()
  })
})
