// The page's wiring: route in and out, surface events into the session, the save shortcut, the sprint feed.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick } from 'vue'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter, RouterView } from 'vue-router'
import type { Chapter, ChapterPatch } from '@/api/chapters'

const api = vi.hoisted(() => ({
  chapters: new Map<number, Chapter>(),
  saves: [] as { id: number; fields: ChapterPatch }[],
}))

vi.mock('@/api/chapters', async (importOriginal) => {
  const real = await importOriginal<typeof import('@/api/chapters')>()
  return {
    ...real,
    getStructure: vi.fn(async () => ({
      book: { name: '测试书', words_count: 10 },
      volumes: [{ id: 0, name: '', chapters: [...api.chapters.values()].map((c) => ({ id: c.id, name: c.name, words_count: 3 })) }],
    })),
    getChapter: vi.fn(async (id: number) => {
      const c = api.chapters.get(id)
      if (!c) throw { response: { status: 404, data: {} } }
      return { ...c }
    }),
    updateChapter: vi.fn(async (id: number, fields: ChapterPatch) => {
      api.saves.push({ id, fields })
      return { ...api.chapters.get(id)!, ...fields, updated_at: '2024-05-01T12:00:00.000Z' }
    }),
  }
})

// The page's AI flows ask for the chapter's reference suggestions on every load and save; none here.
vi.mock('@/api/chapterAi', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@/api/chapterAi')>()),
  listChapterSuggestions: vi.fn(async () => ({ items: [], total: 0 })),
}))

// The world-building hint asks for the book's settings once the structure is in: two of them here.
const settingCounts = vi.hoisted(() => ({ character: 1, place: 1 }) as Record<string, number>)
vi.mock('@/api/worldbuilding', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@/api/worldbuilding')>()),
  listSettings: vi.fn(async () => ({ items: [], counts: { ...settingCounts } })),
}))

const toasts = vi.hoisted(() => [] as string[])
vi.mock('@/core/feedback', () => ({
  toast: {
    success: (t: string) => toasts.push(`success ${t}`),
    info: (t: string) => toasts.push(`info ${t}`),
    warning: (t: string) => toasts.push(`warning ${t}`),
    error: (t: string) => toasts.push(`error ${t}`),
  },
  dialog: { warning: vi.fn() },
}))

// The surface stands in as a plain element that can emit what the real one emits and answers its questions
// from `surfaceState`.
const surfaceState = {
  composing: false,
  markdown: '',
  plain: '',
  count: 0,
  insertSettingReference: vi.fn<(ref: unknown) => boolean>(() => true),
}
const SurfaceStub = defineComponent({
  name: 'MarkdownEditor',
  props: { modelValue: String, bookId: Number, toolbarMode: String, placeholder: String },
  emits: ['update:modelValue', 'count', 'selection-change', 'composition-end', 'setting-ref-click'],
  setup(props, { expose }) {
    expose({
      isComposing: () => surfaceState.composing,
      plainText: () => surfaceState.plain,
      getMarkdown: () => surfaceState.markdown,
      textCount: () => surfaceState.count,
      getCursorScreenPosition: () => null,
      insertSettingReference: surfaceState.insertSettingReference,
    })
    return () => h('div', { class: 'surface-stub', 'data-placeholder': props.placeholder }, props.modelValue)
  },
})
vi.mock('@/shared/editor/MarkdownEditor.vue', () => ({ default: SurfaceStub }))
vi.mock('@/pages/books/ChapterTree.vue', () => ({ default: defineComponent({ render: () => h('div') }) }))
// The tool dock stands in as an element the tests make send its requests; its panels have their own tests.
const DockStub = defineComponent({
  name: 'ToolDock',
  props: { bookId: Number, chapterId: Number, chapterTotal: Number, bookWords: Number, collapsed: Boolean },
  emits: ['insert-text', 'insert-reference', 'edit-target', 'update:collapsed'],
  render: () => h('div', { class: 'dock-stub' }),
})
vi.mock('@/pages/books/editor/dock/ToolDock.vue', () => ({ default: DockStub }))
vi.mock('@/shared/MascotBubble.vue', () => ({
  default: defineComponent({ props: { context: Object }, render: () => h('div', { class: 'mascot-stub' }) }),
}))

const { default: EditorPage } = await import('./EditorPage.vue')
const { useSprintStore } = await import('@/pages/rooms/sprintStore')
const { useUiStore } = await import('@/core/ui')

const mounted: { unmount(): void }[] = []

async function mountAt(path: string) {
  const pinia = createPinia()
  setActivePinia(pinia)
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [{ path: '/editor/:bookId/:chapterId?', name: 'editor', component: EditorPage, props: true }],
  })
  await router.push(path)
  const wrapper = mount(defineComponent(() => () => h(RouterView)), { global: { plugins: [pinia, router] }, attachTo: document.body })
  mounted.push(wrapper)
  await flushPromises()
  return { wrapper, router, surface: () => wrapper.findComponent(SurfaceStub) }
}

beforeEach(() => {
  Object.assign(surfaceState, { composing: false, markdown: '', plain: '', count: 0 })
  surfaceState.insertSettingReference.mockClear()
  api.chapters.clear()
  api.saves.length = 0
  toasts.length = 0
  localStorage.clear()
  api.chapters.set(1, { id: 1, name: '第一章', content: '一二三', updated_at: '2024-05-01T11:00:00.000Z' })
  api.chapters.set(2, { id: 2, name: '第二章', content: '甲乙丙', updated_at: '2024-05-01T11:00:00.000Z' })
})
afterEach(() => {
  for (const w of mounted.splice(0)) {
    try {
      w.unmount()
    } catch {
      /* already unmounted by the test */
    }
  }
  document.body.innerHTML = ''
})

describe('EditorPage', () => {
  it('labels the suggestion button the way its first-time hint names it: "{n} 处可标记"', async () => {
    const { listChapterSuggestions } = await import('@/api/chapterAi')
    const item = (id: number) => ({
      id,
      setting_id: null,
      setting_name: '林远',
      setting_type: 'character',
      suggested_name: '林远',
      is_new: false,
      context_snippet: '林远',
      source: 'rule',
    })
    vi.mocked(listChapterSuggestions).mockResolvedValue({ items: [item(1), item(2), item(3)], total: 3 })
    try {
      const { wrapper } = await mountAt('/editor/5/1')
      await vi.waitFor(() => expect(toasts.some((t) => t.includes('处可标记'))).toBe(true))
      const hint = toasts.find((t) => t.includes('处可标记'))!
      const named = /「(.+?)」/.exec(hint)![1]
      expect(named).toBe('3 处可标记')
      expect(wrapper.find('[data-testid="suggestion-badge"]').text()).toBe(named)
    } finally {
      vi.mocked(listChapterSuggestions).mockResolvedValue({ items: [], total: 0 })
    }
  })

  it("takes the dock's text as typed text at the end of the chapter and its references at the cursor", async () => {
    const { wrapper, surface } = await mountAt('/editor/5/1')
    const dock = wrapper.findComponent(DockStub)
    expect(dock.props()).toMatchObject({ bookId: 5, chapterId: 1, chapterTotal: 2, bookWords: 10, collapsed: false })

    dock.vm.$emit('insert-text', '*闪念* 一条')
    await nextTick()
    expect(surface().props('modelValue')).toBe('一二三\n\n\\*闪念\\* 一条')
    expect(wrapper.find('[data-testid="save-status"]').text()).toBe('未保存')

    dock.vm.$emit('insert-reference', { id: 7, type: 'character', name: '林远' })
    await nextTick()
    expect(surfaceState.insertSettingReference).toHaveBeenCalledWith({ id: 7, type: 'character', name: '林远', bookId: 5 })
    expect(toasts).toContain('success 已插入引用「林远」')

    dock.vm.$emit('update:collapsed', true)
    await nextTick()
    expect(dock.props('collapsed')).toBe(true)

    // Focus mode steps the dock aside without closing it.
    useUiStore().focusMode = true
    await nextTick()
    expect((wrapper.find('aside.editor-dock').element as HTMLElement).style.display).toBe('none')
    expect(wrapper.findComponent(DockStub).exists()).toBe(true)
  })

  it('replaces a route naming a chapter of another book with the book\'s first chapter', async () => {
    const { router, surface } = await mountAt('/editor/5/99')
    expect(router.currentRoute.value.params).toEqual({ bookId: '5', chapterId: '1' })
    expect(surface().props('modelValue')).toBe('一二三')
    expect(surface().props('toolbarMode')).toBe('novel')
    expect(surface().props('bookId')).toBe(5)
    expect(surface().attributes('data-placeholder')).toMatch(/^从这里开始写吧 · 按 (⌘|Ctrl) \+ K 让 AI 帮你开头$/)
  })

  it('opens the chapter a later route names', async () => {
    const { router, surface } = await mountAt('/editor/5/1')
    await router.replace('/editor/5/2')
    await flushPromises()
    expect(surface().props('modelValue')).toBe('甲乙丙')
    expect(document.querySelectorAll('.editor-tab').length).toBe(2)
  })

  it('shows the empty centre without chapters', async () => {
    api.chapters.clear()
    const { wrapper, router } = await mountAt('/editor/5/3')
    expect(wrapper.text()).toContain('从左侧选一章开始写')
    expect(router.currentRoute.value.params).toEqual({ bookId: '5' })
  })

  it('feeds typing to the session and the sprint store, marks the tab and saves on the shortcut', async () => {
    const { wrapper, surface } = await mountAt('/editor/5/1')
    const sprint = useSprintStore()
    const bump = vi.spyOn(sprint, 'bumpFromText')
    surfaceState.plain = '一二三四五'
    surface().vm.$emit('count', 5)
    surface().vm.$emit('update:modelValue', '一二三四五')
    await nextTick()
    expect(bump).toHaveBeenCalledWith('editor:1', '一二三四五')
    expect(wrapper.find('[data-testid="save-status"]').text()).toBe('未保存')
    expect(wrapper.find('.editor-tab.active .editor-tab-dot').exists()).toBe(true)
    // The stash trails the typing; the page going away writes it at once.
    expect(localStorage.getItem('inkden_draft_1')).toBeNull()
    window.dispatchEvent(new Event('pagehide'))
    expect(localStorage.getItem('inkden_draft_1')).toContain('一二三四五')

    const event = new KeyboardEvent('keydown', { key: 's', ctrlKey: true, cancelable: true })
    window.dispatchEvent(event)
    await flushPromises()
    expect(event.defaultPrevented).toBe(true)
    expect(api.saves).toEqual([
      { id: 1, fields: { name: '第一章', content: '一二三四五', if_unchanged_since: '2024-05-01T11:00:00.000Z' } },
    ])
    expect(toasts).toContain('success 已保存')
    expect(wrapper.find('[data-testid="save-status"]').text()).toBe('已保存')
    expect(wrapper.find('.editor-tab.active .editor-tab-dot').exists()).toBe(false)
  })

  it('commits the title when the field loses focus and shows the target pill with the shown count', async () => {
    api.chapters.set(1, { ...api.chapters.get(1)!, target_words: 3000 })
    const { wrapper } = await mountAt('/editor/5/1')
    expect(wrapper.find('.editor-target-pill').text()).toBe('3 / 3000')
    const input = wrapper.find('input.editor-title')
    expect(input.attributes('placeholder')).toBe('章节名')
    await input.setValue('新标题')
    await input.trigger('blur')
    expect(wrapper.find('[data-testid="save-status"]').text()).toBe('未保存')
  })

  it('counts a composition once it ends, with the surface\'s visible text', async () => {
    const { surface } = await mountAt('/editor/5/1')
    const sprint = useSprintStore()
    const bump = vi.spyOn(sprint, 'bumpFromText')
    surfaceState.composing = true
    for (const state of ['一二三l', '一二三li', '一二三lin']) surface().vm.$emit('update:modelValue', state)
    expect(bump).not.toHaveBeenCalled()
    Object.assign(surfaceState, { composing: false, markdown: '一二三<setting-ref>林</setting-ref>', plain: '一二三林', count: 4 })
    surface().vm.$emit('update:modelValue', surfaceState.markdown)
    expect(bump).toHaveBeenLastCalledWith('editor:1', '一二三林')
    // A composition ending on the text of its last state is counted when the surface says it ended.
    surfaceState.composing = true
    surfaceState.markdown = '一二三<setting-ref>林</setting-ref>月'
    surface().vm.$emit('update:modelValue', surfaceState.markdown)
    expect(bump).toHaveBeenCalledTimes(1)
    Object.assign(surfaceState, { composing: false, plain: '一二三林月', count: 5 })
    surface().vm.$emit('composition-end')
    expect(bump).toHaveBeenLastCalledWith('editor:1', '一二三林月')
  })

  it('writes the stash at once when the document is hidden', async () => {
    const { surface } = await mountAt('/editor/5/1')
    surface().vm.$emit('update:modelValue', '一二三四')
    expect(localStorage.getItem('inkden_draft_1')).toBeNull()
    const hidden = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden')
    document.dispatchEvent(new Event('visibilitychange'))
    hidden.mockRestore()
    expect(localStorage.getItem('inkden_draft_1')).toContain('一二三四')
  })

  it('saves unsaved text silently when the page is left', async () => {
    const { wrapper, surface } = await mountAt('/editor/5/1')
    surface().vm.$emit('update:modelValue', '一二三四')
    wrapper.unmount()
    await flushPromises()
    expect(api.saves.map((s) => s.fields.content)).toEqual(['一二三四'])
    expect(toasts.filter((t) => t.includes('已保存'))).toEqual([])
  })

  it('shows the thin world-building hint until snoozed for the book, also after coming back', async () => {
    const first = await mountAt('/editor/5/1')
    const bar = () => first.wrapper.find('[data-testid="world-hint"]')
    expect(bar().text()).toContain('这本书的zizu只有 2 条设定 — 人物、地点档案越全，AI 检文 / 续写越懂你的书')
    // Hidden in focus mode, back when it ends.
    const ui = useUiStore()
    ui.toggleFocus()
    await nextTick()
    expect(bar().exists()).toBe(false)
    expect(first.wrapper.find('.editor-tree').isVisible()).toBe(false)
    ui.toggleFocus()
    await nextTick()
    await bar().findAll('button').find((b) => b.text() === '7 天内不提醒')!.trigger('click')
    expect(bar().exists()).toBe(false)
    expect(Number(localStorage.getItem('durazove_nudge_snooze_5'))).toBeGreaterThan(Date.now() + 6 * 86_400_000)
    first.wrapper.unmount()
    const again = await mountAt('/editor/5/1')
    expect(again.wrapper.find('[data-testid="world-hint"]').exists()).toBe(false)
  })

  it('dispatches the frame keys: focus, the dock and Escape out of minimal mode', async () => {
    const { wrapper } = await mountAt('/editor/5/1')
    const ui = useUiStore()
    const page = wrapper.findComponent({ name: 'EditorPage' })
    const press = (init: KeyboardEventInit) => {
      const event = new KeyboardEvent('keydown', { cancelable: true, ...init })
      window.dispatchEvent(event)
      return event.defaultPrevented
    }
    expect(press({ key: '\\', ctrlKey: true })).toBe(true)
    expect(ui.focusMode).toBe(true)
    ;(page.vm as unknown as { dockCollapsed: boolean }).dockCollapsed = true
    expect(press({ key: '/', ctrlKey: true })).toBe(true)
    expect((page.vm as unknown as { dockCollapsed: boolean }).dockCollapsed).toBe(false)
    await ui.enterMinimal()
    await nextTick()
    expect(wrapper.find('[data-testid="minimal-overlay"]').exists()).toBe(true)
    expect(press({ key: 'Escape' })).toBe(true)
    await flushPromises()
    expect(ui.minimalMode).toBe(false)
    expect(press({ key: 'Escape' })).toBe(false)
  })

  it('shows the status bar: book, the selection in code points before the chapter count, the clock and the legend', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] })
    vi.setSystemTime(new Date(2026, 2, 5, 9, 7))
    try {
      const { wrapper, surface } = await mountAt('/editor/5/1')
      expect(wrapper.find('[data-testid="status-book"]').text()).toBe('全书 测试书 · 10 字')
      expect(wrapper.find('[data-testid="status-chapter"]').text()).toBe('本章 3 字')
      surface().vm.$emit('selection-change', '𠀀二')
      await nextTick()
      expect(wrapper.find('[data-testid="status-chapter"]').text()).toBe('本章 2 / 3 字')
      expect(wrapper.find('[data-testid="status-clock"]').text()).toBe('09:07')
      vi.setSystemTime(new Date(2026, 2, 5, 9, 8))
      vi.advanceTimersByTime(30_000)
      await nextTick()
      expect(wrapper.find('[data-testid="status-clock"]').text()).toBe('09:08')
      expect(wrapper.find('.editor-legend').text()).toMatch(/\+ K AI.*\+ \\ 聚焦.*\+ S 保存/)
      // The title row's tools, in order, each labelled with its tooltip.
      const labels = wrapper.findAll('.editor-title-row button').map((b) => b.attributes('aria-label'))
      expect(labels).toEqual([
        '导出 markdown',
        expect.stringMatching(/^AI 续写 \(.+ \+ K\) · 卡文了就按它$/),
        '一键检文 · 跟zizu设定对比找矛盾',
        '本章 0 处可标记引用 · 点击查看 / 跑 AI 智能扫',
        '生成分享长图',
        '漫剧分镜 · 把本章拆成镜头脚本',
        '极简模式（摸鱼神器，Esc 退出）',
      ])
    } finally {
      vi.useRealTimers()
    }
  })
})
