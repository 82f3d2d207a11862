// The dock's panels against a mock service: what they ask for, what they send and what they keep.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { http, HttpResponse } from 'msw'
import { createMemoryHistory, createRouter } from 'vue-router'
import { toast } from '@/core/feedback'
import type { QuickNote } from '@/api/notebooks'
import type { ScanEntity, Setting } from '@/api/worldbuilding'
import { at, ok, useMockService } from '@/test/msw'
import EntityTab from './EntityTab.vue'
import NotesTab from './NotesTab.vue'
import StatsTab from './StatsTab.vue'
import ToolDock from './ToolDock.vue'

const server = useMockService()
let wrapper: VueWrapper | undefined

beforeEach(() => {
  vi.spyOn(toast, 'success').mockImplementation(() => ({}) as never)
  vi.spyOn(toast, 'error').mockImplementation(() => ({}) as never)
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

const setting = (id: number, name: string, linked: number | null = null): Setting => ({
  id,
  type: 'character',
  name,
  aliases: [],
  summary: `${name}的简介`,
  importance: 5,
  linked_entity_id: linked,
  meta: {},
})
const entity = (id: number, name: string, extra: Partial<ScanEntity> = {}): ScanEntity => ({
  id,
  type: 'character',
  name,
  aliases: [],
  ...extra,
})

function cardNames(w: VueWrapper, kind: 'setting' | 'entity'): string[] {
  return w.findAll(`.dk-card[data-kind="${kind}"] strong`).map((n) => n.text())
}

async function settle() {
  await flushPromises()
  await new Promise((r) => setTimeout(r, 0))
  await flushPromises()
}

describe('EntityTab', () => {
  it('hides findings a listed setting was adopted from, and searches names, aliases and descriptions', async () => {
    server.use(
      http.get(at('/api/mobile/worldbuild/books/3/settings'), ({ request }) => {
        expect(new URL(request.url).searchParams.get('type')).toBe('character')
        return ok({ items: [setting(1, '林远', 11)] })
      }),
      http.get(at('/api/mobile/notebook/books/3/entities'), ({ request }) => {
        expect(new URL(request.url).searchParams.get('type')).toBe('character')
        return ok({
          items: [
            entity(11, '林远'),
            entity(12, '苏晚', { aliases: ['阿晚'] }),
            entity(13, '周小满', { description: '镇上的铁匠' }),
          ],
        })
      }),
    )
    wrapper = mount(EntityTab, { props: { bookId: 3, type: 'character' }, attachTo: document.body })
    await settle()
    expect(cardNames(wrapper, 'setting')).toEqual(['林远'])
    expect(cardNames(wrapper, 'entity')).toEqual(['苏晚', '周小满'])

    const search = wrapper.find('input.dk-search')
    await search.setValue('阿晚')
    expect(cardNames(wrapper, 'entity')).toEqual(['苏晚'])
    await search.setValue('铁匠')
    expect(cardNames(wrapper, 'entity')).toEqual(['周小满'])
    expect(cardNames(wrapper, 'setting')).toEqual([])
    await search.setValue('林远的简')
    expect(cardNames(wrapper, 'setting')).toEqual(['林远'])
    // The adopted 林远 stays hidden even when the search names it.
    expect(cardNames(wrapper, 'entity')).toEqual([])
  })

  it('adopts a finding with its type, name, cut description, importance and id, then shows it on file', async () => {
    const settings: Setting[] = []
    const bodies: unknown[] = []
    const long = '长'.repeat(620)
    server.use(
      http.get(at('/api/mobile/worldbuild/books/3/settings'), () => ok({ items: settings })),
      http.get(at('/api/mobile/notebook/books/3/entities'), () =>
        ok({ items: [entity(21, '青冥山', { type: 'place', description: long }), entity(22, '无名', { type: 'place', importance: 9 })] }),
      ),
      http.post(at('/api/mobile/worldbuild/books/3/settings'), async ({ request }) => {
        const body = (await request.json()) as Record<string, unknown>
        bodies.push(body)
        const created = { ...setting(100 + settings.length, String(body.name), Number(body.linked_entity_id)), type: 'place' }
        settings.push(created)
        return ok({ setting: created })
      }),
    )
    wrapper = mount(EntityTab, { props: { bookId: 3, type: 'place' }, attachTo: document.body })
    await settle()
    const adoptButton = (name: string) =>
      wrapper!
        .findAll('.dk-card[data-kind="entity"]')
        .find((c) => c.find('strong').text() === name)!
        .findAll('button')
        .find((b) => b.text() === '采纳')!
    await adoptButton('青冥山').trigger('click')
    await settle()
    expect(bodies[0]).toEqual({ type: 'place', name: '青冥山', summary: '长'.repeat(500), importance: 5, linked_entity_id: 21 })
    expect(toast.success).toHaveBeenCalledWith('「青冥山」已采纳')
    expect(cardNames(wrapper, 'setting')).toEqual(['青冥山'])
    expect(cardNames(wrapper, 'entity')).toEqual(['无名'])

    await adoptButton('无名').trigger('click')
    await settle()
    expect(bodies[1]).toEqual({ type: 'place', name: '无名', importance: 9, linked_entity_id: 22 })
  })

  it('reports a refused adoption with the service message', async () => {
    server.use(
      http.get(at('/api/mobile/worldbuild/books/3/settings'), () => ok({ items: [] })),
      http.get(at('/api/mobile/notebook/books/3/entities'), () => ok({ items: [entity(31, '林远')] })),
      http.post(at('/api/mobile/worldbuild/books/3/settings'), () =>
        HttpResponse.json({ message: '名称已存在' }, { status: 422 }),
      ),
    )
    wrapper = mount(EntityTab, { props: { bookId: 3, type: 'character' }, attachTo: document.body })
    await settle()
    await wrapper.findAll('button').find((b) => b.text() === '采纳')!.trigger('click')
    await settle()
    expect(toast.error).toHaveBeenCalledWith('采纳失败：名称已存在')
    expect(cardNames(wrapper, 'entity')).toEqual(['林远'])
  })
})

describe('EntityTab detail dialog', () => {
  function makeRouter() {
    const router = createRouter({
      history: createMemoryHistory(),
      routes: [
        { path: '/', component: { template: '<div />' } },
        { path: '/worldbuild/:bookId', name: 'worldbuild', component: { template: '<div />' } },
      ],
    })
    return router
  }
  const modalButton = (text: string) => {
    const b = [...document.querySelectorAll('.n-modal button')].find((x) => x.textContent?.trim() === text) as HTMLElement
    if (!b) throw new Error(`no dialog button ${text}`)
    return b
  }

  it('reads the setting in full, inserts its reference with the panel type, and opens it in the setting centre', async () => {
    server.use(
      http.get(at('/api/mobile/worldbuild/books/3/settings'), () => ok({ items: [{ ...setting(1, '林远', 11), type: 'item' }] })),
      http.get(at('/api/mobile/notebook/books/3/entities'), () => ok({ items: [] })),
      http.get(at('/api/mobile/worldbuild/settings/1'), () =>
        ok({ setting: { ...setting(1, '林远', 11), content: '完整的档案正文', meta: { merged_aliases: ['远哥'] } } }),
      ),
    )
    const router = makeRouter()
    await router.push('/')
    wrapper = mount(EntityTab, { props: { bookId: 3, type: 'item' }, attachTo: document.body, global: { plugins: [router] } })
    await settle()
    await wrapper.find('.dk-card[data-kind="setting"]').trigger('click')
    await settle()
    const modal = document.querySelector('[data-testid="entity-detail"]')!
    expect(modal.textContent).toContain('完整的档案正文')
    expect(modal.textContent).toContain('#11')
    expect(modal.textContent).toContain('远哥')
    modalButton('插入到正文').click()
    await settle()
    expect(wrapper.emitted('insert-reference')).toEqual([[{ id: 1, type: 'item', name: '林远' }]])

    await wrapper.find('.dk-card[data-kind="setting"]').trigger('click')
    await settle()
    modalButton('在zizu中编辑').click()
    await settle()
    expect(router.currentRoute.value.name).toBe('worldbuild')
    expect(router.currentRoute.value.params.bookId).toBe('3')
    expect(router.currentRoute.value.query).toEqual({ type: 'item', setting: '1' })
  })

  it('shows the card when the full read fails, and inserts a finding by name as text', async () => {
    server.use(
      http.get(at('/api/mobile/worldbuild/books/3/settings'), () => ok({ items: [setting(1, '林远')] })),
      http.get(at('/api/mobile/notebook/books/3/entities'), () => ok({ items: [entity(12, '苏晚', { first_chapter_index: 2, mention_count: 4 })] })),
      http.get(at('/api/mobile/worldbuild/settings/1'), () => HttpResponse.json({ message: 'x' }, { status: 500 })),
    )
    wrapper = mount(EntityTab, { props: { bookId: 3, type: 'character' }, attachTo: document.body })
    await settle()
    await wrapper.find('.dk-card[data-kind="setting"]').trigger('click')
    await settle()
    expect(document.querySelector('[data-testid="entity-detail"]')!.textContent).toContain('还没有详细描述。在zizu里编辑或点 AI 生成补充。')
    modalButton('关闭').click()
    await settle()

    await wrapper.find('.dk-card[data-kind="entity"]').trigger('click')
    await settle()
    const text = document.querySelector('[data-testid="entity-detail"]')!.textContent
    expect(text).toContain('重要度 -')
    expect(text).toContain('这条实体没有 AI 描述。')
    expect(text).toContain('第 2 章')
    expect(text).toContain('4 次')
    modalButton('插入到正文').click()
    await settle()
    expect(wrapper.emitted('insert-text')).toEqual([['苏晚']])
  })
})

describe('NotesTab', () => {
  it('sorts the whole list after a pin: pinned first, then newest first', async () => {
    // Unsorted as it came: a pin that only moved its note to the top would leave 中间 before 最新.
    const notes: QuickNote[] = [
      { id: 3, content: '中间', book_id: 3, created_at: '2026-01-03 08:00:00', pinned_at: null },
      { id: 1, content: '最旧', book_id: 3, created_at: '2026-01-01 08:00:00', pinned_at: null },
      { id: 2, content: '最新', book_id: 3, created_at: '2026-01-05 08:00:00', pinned_at: null },
    ]
    server.use(
      http.get(at('/api/mobile/notes'), ({ request }) => {
        const q = new URL(request.url).searchParams
        expect(q.get('per_page')).toBe('50')
        expect(q.get('book_id')).toBe('3')
        return ok({ items: notes })
      }),
      http.patch(at('/api/mobile/notes/1/pin'), () => ok({ ...notes[1], pinned_at: '2026-01-06 00:00:00' })),
    )
    wrapper = mount(NotesTab, { props: { bookId: 3 }, attachTo: document.body })
    await settle()
    const order = () => wrapper!.findAll('.dk-note-content').map((n) => n.text())
    expect(order()).toEqual(['中间', '最旧', '最新'])
    await wrapper.find('.dk-note-card[data-note-id="1"] button[title="置顶"]').trigger('click')
    await settle()
    expect(order()).toEqual(['最旧', '最新', '中间'])
    expect(wrapper.find('.dk-note-card[data-note-id="1"] button[title="取消置顶"]').exists()).toBe(true)
  })

  it('captures a note for the book first in the list, and for no book in "全部"', async () => {
    const bodies: Record<string, unknown>[] = []
    server.use(
      http.get(at('/api/mobile/notes'), () => ok({ items: [{ id: 1, content: '旧的', book_id: 3, created_at: '2026-01-01 08:00:00' }] })),
      http.post(at('/api/mobile/notes'), async ({ request }) => {
        const body = (await request.json()) as Record<string, unknown>
        bodies.push(body)
        return ok({ id: 9 + bodies.length, content: body.content, book_id: body.book_id ?? null, created_at: '2026-01-09 08:00:00' })
      }),
    )
    wrapper = mount(NotesTab, { props: { bookId: 3 }, attachTo: document.body })
    await settle()
    await wrapper.find('textarea').setValue('  新的闪念  ')
    await wrapper.find('textarea').trigger('keydown', { key: 'Enter', ctrlKey: true })
    await settle()
    expect(bodies[0]).toEqual({ content: '新的闪念', book_id: 3 })
    expect(wrapper.findAll('.dk-note-content').map((n) => n.text())).toEqual(['新的闪念', '旧的'])
    expect((wrapper.find('textarea').element as HTMLTextAreaElement).value).toBe('')

    await wrapper.findAll('button').find((b) => b.text() === '全部')!.trigger('click')
    await settle()
    await wrapper.find('textarea').setValue('无书')
    await wrapper.findAll('button').find((b) => b.text() === '保存')!.trigger('click')
    await settle()
    expect(bodies[1]).toEqual({ content: '无书' })
  })
})

describe('ToolDock', () => {
  beforeEach(() => {
    server.use(http.get(at('/api/mobile/notes'), () => ok({ items: [] })))
  })

  const rail = (w: VueWrapper, key: string) => w.find(`.dock-rail-tab[data-tab="${key}"]`)
  const visible = (el: Element | undefined) => !!el && (el as HTMLElement).style.display !== 'none'

  it('keeps a panel and what was typed in it across tab switches', async () => {
    wrapper = mount(ToolDock, { props: { bookId: null, chapterId: null }, attachTo: document.body })
    await settle()
    expect(wrapper.find('[data-panel="stats"]').exists()).toBe(true)
    expect(wrapper.find('[data-panel="notes"]').exists()).toBe(false)
    await rail(wrapper, 'notes').trigger('click')
    await settle()
    await wrapper.find('[data-panel="notes"] textarea').setValue('还没保存的闪念')
    await rail(wrapper, 'worldbuild').trigger('click')
    await settle()
    expect(visible(wrapper.find('[data-panel="notes"]').element)).toBe(false)
    await rail(wrapper, 'notes').trigger('click')
    await settle()
    expect(visible(wrapper.find('[data-panel="notes"]').element)).toBe(true)
    expect((wrapper.find('[data-panel="notes"] textarea').element as HTMLTextAreaElement).value).toBe('还没保存的闪念')
  })

  it('collapsed, a tab opens a floating panel that Escape, the mask or the same tab closes', async () => {
    wrapper = mount(ToolDock, { props: { bookId: null, chapterId: null, collapsed: false }, attachTo: document.body })
    await settle()
    const toggle = wrapper.find('[data-testid="dock-toggle"]')
    expect(toggle.attributes('title')).toBe('收起工具')
    await toggle.trigger('click')
    expect(wrapper.emitted('update:collapsed')?.[0]).toEqual([true])
    await wrapper.setProps({ collapsed: true })
    expect(wrapper.find('[data-testid="dock-toggle"]').attributes('title')).toBe('展开工具')
    expect(visible(wrapper.find('.dock-panel').element)).toBe(false)
    expect(wrapper.find('.dock-rail-tab.active').exists()).toBe(false)

    await rail(wrapper, 'worldbuild').trigger('click')
    await settle()
    expect(visible(wrapper.find('[data-testid="dock-floating"]').element)).toBe(true)
    expect(wrapper.find('.dock-panel-title').text()).toBe('设定')
    expect(wrapper.find('.dock-rail-tab.active').attributes('data-tab')).toBe('worldbuild')
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await settle()
    expect(visible(wrapper.find('.dock-panel').element)).toBe(false)

    await rail(wrapper, 'notes').trigger('click')
    await settle()
    await wrapper.find('[data-testid="dock-mask"]').trigger('click')
    expect(visible(wrapper.find('.dock-panel').element)).toBe(false)

    await rail(wrapper, 'notes').trigger('click')
    await rail(wrapper, 'notes').trigger('click')
    expect(visible(wrapper.find('.dock-panel').element)).toBe(false)

    // Another book closes the floating panel.
    await rail(wrapper, 'stats').trigger('click')
    expect(visible(wrapper.find('.dock-panel').element)).toBe(true)
    server.use(http.get(at('/api/mobile/notebook/books/8/revenue-config'), () => ok({ config: null })))
    await wrapper.setProps({ bookId: 8 })
    await settle()
    expect(visible(wrapper.find('.dock-panel').element)).toBe(false)
  })
})

describe('StatsTab', () => {
  const props = {
    chapterCount: 1500,
    chapterTarget: 3000,
    visitCount: 300,
    activeSeconds: 3725,
    idleSeconds: 59,
    bookWords: 20000,
    chapterTotal: 7,
  }
  const bodyButton = (text: string) => {
    const b = [...document.querySelectorAll('button')].find((x) => x.textContent?.trim() === text)
    if (!b) throw new Error(`no button ${text}`)
    return b
  }

  it('falls back to the default configuration when it cannot be read, and shows the figures', async () => {
    server.use(http.get(at('/api/mobile/notebook/books/3/revenue-config'), () => HttpResponse.json({}, { status: 500 })))
    wrapper = mount(StatsTab, { props: { bookId: 3, ...props }, attachTo: document.body })
    await settle()
    expect(wrapper.find('[data-testid="stats-percent"]').text()).toBe('50%')
    expect(wrapper.find('[data-testid="royalty-mode"]').text()).toBe('千字+分成')
    // 20 千字 × 0.05 × 30000 × 60%
    expect(wrapper.find('[data-testid="royalty-estimate"]').text()).toBe('¥ 18000.00')
    expect(wrapper.text()).toContain('1时2分')
    expect(wrapper.text()).toContain('59s')
    expect(wrapper.text()).toContain('7 章')
  })

  it('saves the whole edited copy and shows what the service returned; a refusal keeps the dialog open', async () => {
    const bodies: unknown[] = []
    let refuse = true
    server.use(
      http.get(at('/api/mobile/notebook/books/3/revenue-config'), () => ok({ config: { mode: 'share', flat_price_per_kword: 50, share_price_per_kword: 0.05, share_avg_subs: 30000, share_split_percent: 60, mixed_flat_words: 0 } })),
      http.put(at('/api/mobile/notebook/books/3/revenue-config'), async ({ request }) => {
        const body = (await request.json()) as Record<string, unknown>
        bodies.push(body)
        if (refuse) return HttpResponse.json({ message: '分成比例不正确' }, { status: 422 })
        return ok({ config: { ...body, flat_price_per_kword: 80 } })
      }),
    )
    vi.spyOn(toast, 'warning').mockImplementation(() => ({}) as never)
    wrapper = mount(StatsTab, { props: { bookId: 3, ...props }, attachTo: document.body })
    await settle()
    await wrapper.find('button[title="设置稿酬计算方式"]').trigger('click')
    await settle()
    bodyButton('千字买断').click()
    await settle()
    expect(document.body.textContent).toContain('按千字单价直接结算，不看订阅。常见于签约买断、版权方约稿。')
    expect(document.querySelector('[data-testid="revenue-preview"]')?.textContent).toBe('¥ 1000.00')
    // The card still shows the stored mode until the copy is saved.
    expect(wrapper.find('[data-testid="royalty-mode"]').text()).toBe('千字+分成')

    bodyButton('保存').click()
    await settle()
    expect(toast.error).toHaveBeenCalledWith('保存失败：分成比例不正确')
    expect(document.querySelector('[data-testid="revenue-dialog"]')).not.toBeNull()

    refuse = false
    bodyButton('保存').click()
    await settle()
    expect(bodies[1]).toEqual({ mode: 'flat', flat_price_per_kword: 50, share_price_per_kword: 0.05, share_avg_subs: 30000, share_split_percent: 60, mixed_flat_words: 0 })
    expect(toast.success).toHaveBeenCalledWith('已保存稿酬配置')
    expect(wrapper.find('[data-testid="royalty-mode"]').text()).toBe('千字买断')
    expect(wrapper.find('[data-testid="royalty-estimate"]').text()).toBe('¥ 1600.00')
  })

  it.each([
    ['千字买断', ['千字买断价（元）']],
    ['千字+分成', ['千字订阅价（元）', '估算均订（人）', '作者分成（%）']],
    ['混合', ['千字买断价（元）', '千字订阅价（元）', '估算均订（人）', '作者分成（%）', '买断段字数（之后走分成）']],
  ])('the %s mode shows its own number fields', async (label, fields) => {
    server.use(http.get(at('/api/mobile/notebook/books/3/revenue-config'), () => ok({ config: null })))
    wrapper = mount(StatsTab, { props: { bookId: 3, ...props }, attachTo: document.body })
    await settle()
    await wrapper.find('button[title="设置稿酬计算方式"]').trigger('click')
    await settle()
    bodyButton(label).click()
    await settle()
    expect([...document.querySelectorAll('[data-testid="revenue-dialog"] .dk-field > span')].map((n) => n.textContent)).toEqual(fields)
  })

  it('refuses to save without a book', async () => {
    vi.spyOn(toast, 'warning').mockImplementation(() => ({}) as never)
    wrapper = mount(StatsTab, { props: { bookId: null, ...props }, attachTo: document.body })
    await settle()
    await wrapper.find('button[title="设置稿酬计算方式"]').trigger('click')
    await settle()
    bodyButton('保存').click()
    await settle()
    expect(toast.warning).toHaveBeenCalledWith('未关联作品，无法保存')
  })
})
