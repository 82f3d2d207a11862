import { describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { defineComponent, h, ref } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import { http, HttpResponse } from 'msw'
import { useMockService } from '@/test/msw'
import { toast } from '@/core/feedback'
import type { BookStructure, Volume } from '@/api/chapters'
import { canDeleteVolume, mergeTargets, useStructureEditing } from './useStructureEditing'

const server = useMockService()

const vol = (id: number, chapterIds: number[] = []): Volume => ({
  id,
  name: `卷${id}`,
  chapters: chapterIds.map((c) => ({ id: c, name: `章${c}`, words_count: 0 })),
})

function structureOf(...volumes: Volume[]): BookStructure {
  return { book: { name: '书', words_count: 0 }, volumes }
}

/** Mounts the handlers in a component with a router, as the editor does. */
async function setup(initial: BookStructure, currentChapterId: number | null = null) {
  const structure = ref<BookStructure | null>(initial)
  const reload = vi.fn(async () => {})
  const openChapter = vi.fn()
  const dropChapterTab = vi.fn()
  const clearEditor = vi.fn()
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [{ path: '/editor/:bookId/:chapterId?', name: 'editor', component: { render: () => null } }],
  })
  await router.push('/editor/8')
  let handlers!: ReturnType<typeof useStructureEditing>
  const Host = defineComponent({
    setup() {
      handlers = useStructureEditing({
        bookId: () => 8,
        structure,
        currentChapterId: () => currentChapterId,
        reload,
        openChapter,
        dropChapterTab,
        clearEditor,
      })
      return () => h('div')
    },
  })
  mount(Host, { global: { plugins: [router] } })
  return { handlers, structure, reload, openChapter, dropChapterTab, clearEditor, router }
}

describe('delete volume guards', () => {
  it.each([
    [[vol(0), vol(1)], false],
    [[vol(1)], false],
    [[vol(0), vol(1), vol(2)], true],
  ])('volumes %j deletable: %s', (volumes, ok) => {
    expect(canDeleteVolume(volumes)).toBe(ok)
  })

  it('offers every other real volume as a target', () => {
    expect(mergeTargets([vol(0), vol(1), vol(2), vol(3)], vol(2)).map((v) => v.id)).toEqual([1, 3])
  })

  it('refuses the last real volume with a warning and opens no dialog', async () => {
    const warning = vi.spyOn(toast, 'warning')
    const { handlers } = await setup(structureOf(vol(0, [1]), vol(5, [2])))
    handlers.requestDeleteVolume(vol(5, [2]))
    expect(warning).toHaveBeenCalledWith('至少保留 1 个卷，不能删除最后一个')
    expect(handlers.deleteState.show).toBe(false)
  })

  it('preselects the first other volume and merges into the chosen one', async () => {
    let query = ''
    server.use(
      http.delete('*/api/mobile/notebook/volumes/2', ({ request }) => {
        query = new URL(request.url).search
        return HttpResponse.json({ data: null })
      }),
    )
    const success = vi.spyOn(toast, 'success')
    const { handlers, reload } = await setup(structureOf(vol(0), vol(1), vol(2, [7]), vol(3)))
    handlers.requestDeleteVolume(vol(2, [7]))
    expect(handlers.deleteState.show).toBe(true)
    expect(handlers.deleteState.candidates.map((v) => v.id)).toEqual([1, 3])
    expect(handlers.deleteState.target).toBe(1)
    handlers.deleteState.target = 3
    await handlers.confirmDeleteVolume()
    expect(query).toBe('?move_chapters_to=3')
    expect(handlers.deleteState.show).toBe(false)
    expect(reload).toHaveBeenCalled()
    expect(success).toHaveBeenCalledWith('已删除卷，章节已合并到目标卷')
  })

  it('keeps the dialog open with the service message when deleting fails', async () => {
    server.use(
      http.delete('*/api/mobile/notebook/volumes/2', () => HttpResponse.json({ message: '卷不存在' }, { status: 404 })),
    )
    const error = vi.spyOn(toast, 'error')
    const { handlers } = await setup(structureOf(vol(1), vol(2)))
    handlers.requestDeleteVolume(vol(2))
    await handlers.confirmDeleteVolume()
    expect(error).toHaveBeenCalledWith('删除失败：卷不存在')
    expect(handlers.deleteState.show).toBe(true)
  })
})

describe('adding chapters', () => {
  it.each([
    ['all chapters in volume 0', structureOf(vol(0, [1])), {}],
    ['the last real volume', structureOf(vol(0), vol(4), vol(6)), { volume_id: 6 }],
  ])('+ 章 with %s sends %j', async (_label, structure, expected) => {
    let body: unknown = null
    server.use(
      http.post('*/api/mobile/notebook/books/8/chapters', async ({ request }) => {
        body = await request.json()
        return HttpResponse.json({ data: { id: 99, name: '新章' } })
      }),
    )
    const { handlers, reload, openChapter } = await setup(structure)
    await handlers.addChapter()
    expect(body).toEqual(expected)
    expect(reload).toHaveBeenCalled()
    expect(openChapter).toHaveBeenCalledWith(99)
  })
})

describe('reorder', () => {
  it('reloads to undo the drag when saving the order fails', async () => {
    server.use(http.post('*/api/mobile/notebook/books/8/reorder', () => HttpResponse.error()))
    const error = vi.spyOn(toast, 'error')
    const { handlers, reload } = await setup(structureOf(vol(1, [1])))
    await handlers.reorder([vol(1, [1])])
    expect(error.mock.calls[0][0]).toMatch(/^保存排序失败：/)
    expect(reload).toHaveBeenCalledTimes(1)
  })

  it('does not reload after a saved order', async () => {
    let body: unknown = null
    server.use(
      http.post('*/api/mobile/notebook/books/8/reorder', async ({ request }) => {
        body = await request.json()
        return HttpResponse.json({ data: null })
      }),
    )
    const { handlers, reload } = await setup(structureOf(vol(0), vol(1, [1])))
    await handlers.reorder([vol(0, [1]), vol(1)])
    expect(body).toEqual({
      volumes: [
        { id: 0, order: 0, chapters: [{ id: 1, order: 0 }] },
        { id: 1, order: 1, chapters: [] },
      ],
    })
    expect(reload).not.toHaveBeenCalled()
  })
})

describe('deleting the open chapter', () => {
  it.each([
    ['opens the first remaining chapter', [vol(1, [2, 3])], '/editor/8/2', 2],
    ['leaves the book without a chapter when none is left', [vol(1)], '/editor/8', null],
  ])('%s', async (_label, after, path, opened) => {
    server.use(http.delete('*/api/mobile/notebook/chapters/5', () => HttpResponse.json({ data: null })))
    const ctx = await setup(structureOf(vol(1, [5])), 5)
    ctx.reload.mockImplementation(async () => {
      ctx.structure.value = structureOf(...after)
    })
    await ctx.handlers.removeChapter({ id: 5, name: '章5', words_count: 0 })
    await flushPromises()
    expect(ctx.dropChapterTab).toHaveBeenCalledWith(5)
    expect(ctx.clearEditor).toHaveBeenCalled()
    expect(ctx.router.currentRoute.value.path).toBe(path)
    if (opened) expect(ctx.openChapter).toHaveBeenCalledWith(opened)
    else expect(ctx.openChapter).not.toHaveBeenCalled()
  })
})
