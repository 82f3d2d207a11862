import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ChapterConflictError, type BookStructure, type Chapter, type ChapterConflict, type ChapterPatch } from '@/api/chapters'
import { countText } from '@/shared/textCount'
import { createChapterSession, STASH_DELAY_MS, type EditorSessionOptions } from './chapterSession'
import { readStash, stashKey } from './stash'

const T0 = Date.parse('2024-05-01T12:00:00Z')
const V1 = '2024-05-01T11:00:00.000Z'

function deferred<T>() {
  let resolve!: (v: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

/** A small service double: chapters by id; saves recorded and answered at once unless held. */
function fakeService(chapters: Record<number, Partial<Chapter>>) {
  const structure: BookStructure = {
    book: { name: '书', words_count: 100 },
    volumes: [
      {
        id: 0,
        name: '',
        chapters: Object.values(chapters).map((c) => ({
          id: c.id!,
          name: c.name ?? '',
          words_count: countText(c.content ?? ''),
        })),
      },
    ],
  }
  const saves: { id: number; fields: ChapterPatch }[] = []
  const calls: string[] = []
  let version = 1
  const held: ReturnType<typeof deferred<void>>[] = []
  let holdSaves = false
  const failNext: unknown[] = []
  const services = {
    getStructure: vi.fn(async () => structuredClone(structure)),
    getChapter: vi.fn(async (id: number) => {
      calls.push(`get ${id}`)
      const c = chapters[id]
      if (!c) throw Object.assign(new Error('not found'), { response: { status: 404, data: { message: '章节不存在' } } })
      return { ...c } as Chapter
    }),
    updateChapter: vi.fn(async (id: number, fields: ChapterPatch) => {
      saves.push({ id, fields: { ...fields } })
      calls.push(`save ${id}`)
      if (holdSaves) {
        const d = deferred<void>()
        held.push(d)
        await d.promise
      }
      if (failNext.length) throw failNext.shift()
      const updated_at = new Date(T0 + version++ * 1000).toISOString()
      const name = fields.name ?? chapters[id].name!
      chapters[id] = { ...chapters[id], ...fields, name, updated_at }
      return { ...chapters[id], words_count: countText(chapters[id].content ?? ''), book_words_count: 999 } as Chapter
    }),
  }
  return {
    services,
    saves,
    calls,
    chapters,
    hold(on = true) {
      holdSaves = on
    },
    release() {
      held.shift()?.resolve()
    },
    failNextSave(err: unknown) {
      failNext.push(err)
    },
  }
}

function setup(
  chapters: Record<number, Partial<Chapter>>,
  overrides: Partial<EditorSessionOptions> = {},
) {
  const svc = fakeService(chapters)
  const toasts: string[] = []
  const toast = {
    success: (t: string) => toasts.push(`success ${t}`),
    info: (t: string) => toasts.push(`info ${t}`),
    warning: (t: string) => toasts.push(`warning ${t}`),
    error: (t: string) => toasts.push(`error ${t}`),
  }
  const sprint: [string, string][] = []
  const routes: (number | null)[] = []
  const restoreAnswers: ('restore' | 'discard')[] = []
  const conflictAnswers: ('remote' | 'local')[] = []
  const conflictsShown: ChapterConflict[] = []
  const session = createChapterSession({
    services: svc.services,
    toast,
    askRestore: vi.fn(async () => restoreAnswers.shift() ?? 'discard'),
    askConflict: vi.fn(async (c: ChapterConflict) => {
      conflictsShown.push(c)
      return conflictAnswers.shift() ?? 'remote'
    }),
    feedSprint: (key, text) => sprint.push([key, text]),
    countText,
    onOpenChapterChanged: (id) => routes.push(id),
    storage: localStorage,
    now: () => Date.now(),
    ...overrides,
  })
  return { session, svc, toasts, sprint, routes, restoreAnswers, conflictAnswers, conflictsShown }
}

const twoChapters = () => ({
  1: { id: 1, name: '第一章', content: '一二三', updated_at: V1 },
  2: { id: 2, name: '第二章', content: '甲乙丙丁戊己庚辛', updated_at: V1 },
})

beforeEach(() => {
  vi.useFakeTimers()
  vi.setSystemTime(T0)
})
afterEach(() => {
  vi.useRealTimers()
})

describe('entering and opening', () => {
  it('opens the route chapter, or the first chapter when the route names one of another book', async () => {
    const a = setup(twoChapters())
    await a.session.enter(5, 2)
    expect(a.session.openChapterId.value).toBe(2)
    expect(a.routes).toEqual([2])

    const b = setup(twoChapters())
    await b.session.enter(5, 77)
    expect(b.session.openChapterId.value).toBe(1)
    expect(b.routes).toEqual([1])
    expect(b.session.text.value).toBe('一二三')
    expect(b.session.tabs.value).toEqual([{ id: 1, name: '第一章', unsaved: false }])
  })

  it('replaces a route naming a chapter with the book alone when the book has none', async () => {
    const s = setup({})
    await s.session.enter(5, 3)
    expect(s.session.openChapterId.value).toBeNull()
    expect(s.routes).toEqual([null])
  })

  it('shows the structure failure and continues without a structure', async () => {
    const s = setup(twoChapters())
    s.svc.services.getStructure.mockRejectedValueOnce({ response: { status: 500, data: { message: '服务器忙' } } })
    await s.session.enter(5, null)
    expect(s.toasts).toContain('error 加载结构失败：服务器忙')
    expect(s.session.openChapterId.value).toBeNull()
  })

  it('falls back to another chapter when the one asked for no longer exists, and clears when none is left', async () => {
    const s = setup(twoChapters())
    await s.session.enter(5, 1)
    delete s.svc.chapters[2]
    delete s.svc.chapters[1]
    await s.session.openChapter(2)
    // 2 is gone, 1 (the first other chapter) is gone too: nothing stays open and no loop happens.
    expect(s.svc.calls.filter((c) => c.startsWith('get'))).toEqual(['get 1', 'get 2', 'get 1'])
    expect(s.session.openChapterId.value).toBeNull()
    expect(s.session.text.value).toBe('')

    const t = setup(twoChapters())
    await t.session.enter(5, 1)
    delete t.svc.chapters[1]
    await t.session.openChapter(1)
    expect(t.session.openChapterId.value).toBe(2)
  })

  it('opens nothing when the page is left while the structure still loads', async () => {
    const s = setup(twoChapters())
    const entering = s.session.enter(5, 1)
    s.session.leave()
    await entering
    expect(s.svc.services.getChapter).not.toHaveBeenCalled()
    expect(s.session.openChapterId.value).toBeNull()
  })

  it('keeps the current chapter when opening another fails for other reasons', async () => {
    const s = setup(twoChapters())
    await s.session.enter(5, 1)
    s.svc.services.getChapter.mockRejectedValueOnce(new Error('Network Error'))
    await s.session.openChapter(2)
    expect(s.toasts).toContain('error 打开章节失败：网络连接失败，请检查本地服务是否在运行')
    expect(s.session.openChapterId.value).toBe(1)
  })

  it('feeds the sprint store on load and on every change, keyed by chapter', async () => {
    const s = setup(twoChapters())
    await s.session.enter(5, 1)
    s.session.onTextInput('一二三四')
    await s.session.openChapter(2)
    expect(s.sprint).toEqual([
      ['editor:1', '一二三'],
      ['editor:1', '一二三四'],
      ['editor:2', '甲乙丙丁戊己庚辛'],
    ])
  })
})

describe('changes and the stash', () => {
  it('keeps the stash at most a second behind while typing, with the base version, and saves nothing meanwhile', async () => {
    const s = setup(twoChapters())
    await s.session.enter(5, 1)
    const typed: { at: number; text: string }[] = []
    let text = '一二三'
    for (let i = 0; i < 30; i++) {
      text += '字'
      s.session.onTextInput(text)
      typed.push({ at: Date.now(), text })
      if (i === 0) expect(readStash(1, localStorage)).toBeNull()
      await vi.advanceTimersByTimeAsync(100)
      // Everything typed a second ago or earlier is in the stash.
      const due = typed.filter((t) => Date.now() - t.at >= 1000).at(-1)
      if (due) expect(readStash(1, localStorage)?.content?.startsWith(due.text)).toBe(true)
    }
    await vi.advanceTimersByTimeAsync(STASH_DELAY_MS)
    const stash = readStash(1, localStorage)!
    expect(stash).toMatchObject({ title: '第一章', content: text, saved_remote_at: V1 })
    expect(Date.now() - Date.parse(stash.stashed_at)).toBeLessThanOrEqual(STASH_DELAY_MS)
    expect(s.session.status.value).toBe('dirty')
    expect(s.session.statusText.value).toBe('未保存')
    expect(s.session.tabs.value[0].unsaved).toBe(true)
    expect(s.svc.saves).toHaveLength(0)
  })

  it('writes a waiting stash at once when asked, before a save is sent and before another chapter opens', async () => {
    const s = setup(twoChapters())
    await s.session.enter(5, 1)
    s.session.onTextInput('一二三四')
    s.session.flushStash()
    expect(readStash(1, localStorage)?.content).toBe('一二三四')

    s.session.onTextInput('一二三四五')
    s.svc.hold()
    const saving = s.session.save('explicit')
    expect(readStash(1, localStorage)?.content).toBe('一二三四五')
    s.svc.hold(false)
    s.svc.release()
    await saving
    expect(readStash(1, localStorage)).toBeNull()

    s.session.onTextInput('一二三四五六')
    s.svc.failNextSave(new Error('network down'))
    await s.session.openChapter(2)
    expect(s.session.openChapterId.value).toBe(2)
    expect(readStash(1, localStorage)?.content).toBe('一二三四五六')
    await vi.advanceTimersByTimeAsync(5000)
    expect(readStash(2, localStorage)).toBeNull()
  })

  it('autosaves 2.5 s after the last change, then deletes the stash and returns to idle 5 s later', async () => {
    const s = setup(twoChapters())
    await s.session.enter(5, 1)
    s.session.onTextInput('一二三四')
    await vi.advanceTimersByTimeAsync(2000)
    s.session.onTextInput('一二三四五')
    await vi.advanceTimersByTimeAsync(2499)
    expect(s.svc.saves).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(s.svc.saves).toEqual([{ id: 1, fields: { name: '第一章', content: '一二三四五', if_unchanged_since: V1 } }])
    expect(s.session.status.value).toBe('saved')
    expect(s.toasts).toContain('success 已保存')
    expect(localStorage.getItem(stashKey(1))).toBeNull()
    expect(s.session.tabs.value[0].unsaved).toBe(false)
    expect(s.session.structure.value!.book.words_count).toBe(999)
    await vi.advanceTimersByTimeAsync(5000)
    expect(s.session.statusText.value).toBe('云同步 online')
  })

  it('commits a title only when it differs from the chapter name on leaving the field', async () => {
    const s = setup(twoChapters())
    await s.session.enter(5, 1)
    s.session.commitTitle()
    expect(s.session.status.value).toBe('idle')
    s.session.title.value = '新的名字'
    s.session.commitTitle()
    expect(s.session.status.value).toBe('dirty')
    expect(readStash(1, localStorage)?.title).toBe('新的名字')
  })

  it.each([
    ['spaces only', '   ', '未命名章节'],
    ['ideographic spaces only', '\u3000\u3000', '未命名章节'],
    ['padded', '  第九章  ', '第九章'],
  ])('saves a title made of %s under the right name', async (_what, typed, sent) => {
    const s = setup(twoChapters())
    await s.session.enter(5, 1)
    s.session.title.value = typed
    s.session.commitTitle()
    await s.session.save('explicit')
    expect(s.svc.saves[0].fields.name).toBe(sent)
    expect(s.session.tabs.value[0].name).toBe(sent)
    expect(s.session.openEntry.value?.name).toBe(sent)
  })

  it('writes nothing and saves nothing without an open chapter', async () => {
    const s = setup({})
    await s.session.enter(5, null)
    s.session.onTextInput('孤儿文本')
    await vi.advanceTimersByTimeAsync(3000)
    expect(s.svc.saves).toHaveLength(0)
    expect(localStorage.length).toBe(0)
  })
})

describe('restoring a stash', () => {
  function withStash(msAgo: number, content: string) {
    localStorage.setItem(
      stashKey(1),
      JSON.stringify({ title: '本地标题', content, saved_remote_at: V1, stashed_at: new Date(T0 - msAgo).toISOString() }),
    )
  }

  it('asks with the rounded minutes; restoring then saving sends the loaded updated_at', async () => {
    // The chapter was last saved 10 minutes ago; the stash is 30 seconds old.
    const chapters = twoChapters()
    chapters[1].updated_at = new Date(T0 - 600_000).toISOString()
    const loadedVersion = chapters[1].updated_at
    const s = setup(chapters)
    s.restoreAnswers.push('restore')
    withStash(30_000, '一二三没保存的')
    await s.session.enter(5, 1)
    expect(s.toasts).toContain('success 已恢复本地草稿')
    expect(s.session.text.value).toBe('一二三没保存的')
    expect(s.session.title.value).toBe('本地标题')
    expect(s.session.status.value).toBe('dirty')
    expect(s.session.tabs.value[0].unsaved).toBe(true)
    // Restored text was written in an earlier visit: it does not count as written now.
    expect(s.session.visitCount.value).toBe(0)
    await vi.advanceTimersByTimeAsync(2500)
    expect(s.svc.saves).toEqual([
      { id: 1, fields: { name: '本地标题', content: '一二三没保存的', if_unchanged_since: loadedVersion } },
    ])
    expect(localStorage.getItem(stashKey(1))).toBeNull()
  })

  it('passes the minutes since the stash, rounded, to the dialog', async () => {
    const askRestore = vi.fn(async () => 'discard' as const)
    const s = setup(twoChapters(), { askRestore })
    withStash(150_000, '别的')
    await s.session.enter(5, 1)
    expect(askRestore).toHaveBeenCalledWith(3)
  })

  it('discarding deletes the stash and keeps the service text', async () => {
    const s = setup(twoChapters())
    s.restoreAnswers.push('discard')
    withStash(30_000, '本地的')
    await s.session.enter(5, 1)
    expect(s.toasts).toContain('info 已使用云端版本')
    expect(s.session.text.value).toBe('一二三')
    expect(localStorage.getItem(stashKey(1))).toBeNull()
    expect(s.session.status.value).toBe('idle')
  })

  it('deletes a stash identical to the chapter without asking', async () => {
    const askRestore = vi.fn(async () => 'restore' as const)
    const s = setup(twoChapters(), { askRestore })
    localStorage.setItem(
      stashKey(1),
      JSON.stringify({ title: '第一章', content: '一二三', saved_remote_at: V1, stashed_at: new Date(T0 - 30_000).toISOString() }),
    )
    await s.session.enter(5, 1)
    expect(askRestore).not.toHaveBeenCalled()
    expect(localStorage.getItem(stashKey(1))).toBeNull()
  })

  it('still offers a differing stash older than the chapter: it is text the service never received', async () => {
    const askRestore = vi.fn(async () => 'restore' as const)
    const s = setup(twoChapters(), { askRestore })
    withStash(2 * 3600_000, '本地的')
    await s.session.enter(5, 1)
    expect(askRestore).toHaveBeenCalledWith(120)
    expect(s.session.text.value).toBe('本地的')
    expect(s.session.status.value).toBe('dirty')
  })
})

describe('one save at a time', () => {
  it('switching chapters within 2.5 s saves the first silently before loading the second', async () => {
    const s = setup(twoChapters())
    await s.session.enter(5, 1)
    s.session.onTextInput('一二三四')
    await vi.advanceTimersByTimeAsync(1000)
    s.svc.calls.length = 0
    await s.session.openChapter(2)
    expect(s.svc.calls).toEqual(['save 1', 'get 2'])
    expect(s.svc.saves).toEqual([{ id: 1, fields: { name: '第一章', content: '一二三四', if_unchanged_since: V1 } }])
    expect(s.toasts.filter((t) => t.includes('已保存'))).toEqual([])
    expect(s.session.openChapterId.value).toBe(2)
    expect(s.session.status.value).toBe('idle')
    // The pending autosave of chapter 1 must not fire against chapter 2.
    await vi.advanceTimersByTimeAsync(5000)
    expect(s.svc.saves).toHaveLength(1)
  })

  it('a failed silent save does not stop the switch and leaves the stash', async () => {
    const s = setup(twoChapters())
    await s.session.enter(5, 1)
    s.session.onTextInput('一二三四')
    s.svc.failNextSave(new Error('Network Error'))
    await s.session.openChapter(2)
    expect(s.session.openChapterId.value).toBe(2)
    expect(readStash(1, localStorage)?.content).toBe('一二三四')
    expect(s.toasts).toContain('error 保存失败：网络连接失败，请检查本地服务是否在运行')
  })

  it('waits for a running save before switching, so nothing is sent under the wrong chapter', async () => {
    const s = setup(twoChapters())
    await s.session.enter(5, 1)
    s.svc.hold()
    s.session.onTextInput('一二三四')
    await vi.advanceTimersByTimeAsync(2500) // autosave starts and hangs
    s.session.onTextInput('一二三四五') // typed while it runs
    const switching = s.session.openChapter(2)
    await vi.advanceTimersByTimeAsync(0)
    expect(s.svc.calls).toEqual(['get 1', 'save 1'])
    s.svc.hold(false)
    s.svc.release()
    await switching
    expect(s.svc.saves.map((x) => [x.id, x.fields.content])).toEqual([
      [1, '一二三四'],
      [1, '一二三四五'],
    ])
    expect(s.svc.calls.at(-1)).toBe('get 2')
    expect(localStorage.getItem(stashKey(1))).toBeNull()
  })

  it('keeps the unsaved mark and stash when changes arrive while a save runs, then saves them', async () => {
    const s = setup(twoChapters())
    await s.session.enter(5, 1)
    s.svc.hold()
    s.session.onTextInput('一二三四')
    const first = s.session.save('explicit')
    s.session.onTextInput('一二三四五')
    // A second request while one runs is dropped.
    expect(await s.session.save('explicit')).toBe('skipped')
    s.svc.release()
    await first
    expect(s.session.status.value).toBe('dirty')
    expect(s.session.tabs.value[0].unsaved).toBe(true)
    const stash = readStash(1, localStorage)!
    expect(stash.content).toBe('一二三四五')
    // Rewritten against the version just saved, so a reload after a crash still offers it.
    expect(stash.saved_remote_at).toBe(s.session.baseVersion.value)
    expect(Date.parse(stash.stashed_at)).toBeGreaterThan(Date.parse(s.session.baseVersion.value!))
    s.svc.hold(false)
    await vi.advanceTimersByTimeAsync(2500)
    expect(s.svc.saves.map((x) => x.fields.content)).toEqual(['一二三四', '一二三四五'])
    expect(s.svc.saves[1].fields.if_unchanged_since).toBe(stash.saved_remote_at)
    expect(s.session.status.value).toBe('saved')
    expect(localStorage.getItem(stashKey(1))).toBeNull()
  })

  it('saves later changes even when their autosave fired while a slow save ran', async () => {
    const s = setup(twoChapters())
    await s.session.enter(5, 1)
    s.svc.hold()
    s.session.onTextInput('一二三四')
    void s.session.save('explicit')
    s.session.onTextInput('一二三四五')
    await vi.advanceTimersByTimeAsync(2500) // the autosave for 五 is dropped: a save is still running
    expect(s.svc.saves).toHaveLength(1)
    s.svc.hold(false)
    s.svc.release()
    await vi.advanceTimersByTimeAsync(2500)
    expect(s.svc.saves.map((x) => x.fields.content)).toEqual(['一二三四', '一二三四五'])
  })

  it('a failed save keeps the text, the stash and the error status; the next change saves the text', async () => {
    const s = setup(twoChapters())
    await s.session.enter(5, 1)
    s.session.onTextInput('一二三四')
    s.svc.failNextSave({ message: 'Network Error', response: undefined })
    await vi.advanceTimersByTimeAsync(2500)
    expect(s.session.statusText.value).toBe('保存失败 ✗')
    expect(s.toasts).toContain('error 保存失败：网络连接失败，请检查本地服务是否在运行')
    expect(readStash(1, localStorage)?.content).toBe('一二三四')
    expect(s.session.tabs.value[0].unsaved).toBe(true)
    s.session.onTextInput('一二三四五')
    await vi.advanceTimersByTimeAsync(2500)
    expect(s.svc.saves.at(-1)!.fields.content).toBe('一二三四五')
    expect(s.session.status.value).toBe('saved')
  })

  it('closing the open, unsaved tab saves silently and opens the first remaining tab', async () => {
    const s = setup(twoChapters())
    await s.session.enter(5, 1)
    await s.session.openChapter(2)
    s.session.onTextInput('甲')
    await s.session.closeTab(2)
    expect(s.svc.saves).toEqual([{ id: 2, fields: { name: '第二章', content: '甲', if_unchanged_since: V1 } }])
    expect(s.toasts.filter((t) => t.includes('已保存'))).toEqual([])
    expect(s.session.openChapterId.value).toBe(1)
    await s.session.closeTab(1)
    expect(s.session.openChapterId.value).toBeNull()
    expect(s.session.title.value).toBe('')
  })

  it('leaving the page saves unsaved changes silently and stops the timers', async () => {
    const s = setup(twoChapters())
    await s.session.enter(5, 1)
    s.session.onTextInput('一二三四')
    s.session.leave()
    await vi.advanceTimersByTimeAsync(10_000)
    expect(s.svc.saves).toHaveLength(1)
    expect(s.toasts.filter((t) => t.includes('已保存'))).toEqual([])
    expect(s.session.activeSeconds.value).toBe(0)
  })

  it('changing book saves the open chapter, drops the tabs and opens nothing by itself', async () => {
    const s = setup(twoChapters())
    await s.session.enter(5, 1)
    s.session.onTextInput('一二三四')
    await s.session.changeBook(6, null)
    expect(s.svc.saves).toHaveLength(1)
    expect(s.session.tabs.value).toEqual([])
    expect(s.session.openChapterId.value).toBeNull()
    expect(s.svc.services.getStructure).toHaveBeenLastCalledWith(6)
  })
})

describe('conflicts', () => {
  const remote = { remote_name: '远端标题', remote_content: '远端正文', remote_words_count: 4, remote_updated_at: '2024-05-01T11:59:00.000Z' }

  async function conflicted(choice: 'remote' | 'local') {
    const s = setup(twoChapters())
    s.conflictAnswers.push(choice)
    await s.session.enter(5, 1)
    s.session.onTextInput('本地正文')
    s.svc.failNextSave(new ChapterConflictError(remote))
    await vi.advanceTimersByTimeAsync(2500)
    return s
  }

  it('"使用远端" takes the service copy, sends nothing and drops the stash', async () => {
    const s = await conflicted('remote')
    expect(s.conflictsShown).toEqual([remote])
    expect(s.svc.saves).toHaveLength(1)
    expect(s.session.text.value).toBe('远端正文')
    expect(s.session.title.value).toBe('远端标题')
    expect(s.session.baseVersion.value).toBe(remote.remote_updated_at)
    expect(s.session.status.value).toBe('idle')
    expect(s.session.tabs.value[0].unsaved).toBe(false)
    expect(localStorage.getItem(stashKey(1))).toBeNull()
    expect(s.toasts).toContain('success 已切换到远端版本')
    // Taking the service's version is not a change: no autosave follows.
    await vi.advanceTimersByTimeAsync(5000)
    expect(s.svc.saves).toHaveLength(1)
  })

  it('"保留本地（覆盖远端）" forces the local text without if_unchanged_since, then saves against the new version', async () => {
    const s = await conflicted('local')
    expect(s.svc.saves[1]).toEqual({ id: 1, fields: { name: '第一章', content: '本地正文', force: true } })
    expect(s.toasts).toContain('success 已强制覆盖')
    expect(s.session.status.value).toBe('saved')
    const forcedVersion = s.svc.chapters[1].updated_at
    expect(s.session.baseVersion.value).toBe(forcedVersion)
    s.session.onTextInput('本地正文又改')
    await vi.advanceTimersByTimeAsync(2500)
    expect(s.svc.saves[2].fields.if_unchanged_since).toBe(forcedVersion)
  })

  it('a failed overwrite reports the error text and keeps the stash', async () => {
    const s = setup(twoChapters())
    s.conflictAnswers.push('local')
    await s.session.enter(5, 1)
    s.session.onTextInput('本地正文')
    s.svc.failNextSave(new ChapterConflictError(remote))
    s.svc.failNextSave(new Error('timeout of 30000ms exceeded'))
    await vi.advanceTimersByTimeAsync(2500)
    expect(s.toasts).toContain('error 覆盖失败：请求超时，请稍后再试')
    expect(s.session.status.value).toBe('error')
    expect(readStash(1, localStorage)?.content).toBe('本地正文')
  })
})

describe('counters', () => {
  it('the visit count never drops, and switching to a longer chapter adds nothing', async () => {
    const s = setup(twoChapters())
    await s.session.enter(5, 1)
    const seen: number[] = []
    for (const t of ['一二三四五', '一二', '一二三']) {
      s.session.onTextInput(t)
      seen.push(s.session.visitCount.value)
    }
    expect(seen).toEqual([2, 2, 3])
    await s.session.openChapter(2)
    expect(s.session.visitCount.value).toBe(3)
    expect(s.session.chapterCount.value).toBe(8)
  })

  it('counts committed text only: composition states reach the text and the stash, not the counters', async () => {
    const s = setup(twoChapters())
    await s.session.enter(5, 1)
    for (const state of ['z', 'zh', 'zho', 'zhong', 'zhongw', 'zhongwe', 'zhongwen']) {
      s.session.onTextInput('一二三' + state, { composing: true })
    }
    expect(s.session.text.value).toBe('一二三zhongwen')
    expect(s.session.visitCount.value).toBe(0)
    expect(s.sprint).toEqual([['editor:1', '一二三']])
    // The input method commits its choice.
    s.session.onTextInput('一二三中文')
    expect(s.session.visitCount.value).toBe(2)
    expect(s.sprint.at(-1)).toEqual(['editor:1', '一二三中文'])
    // A composition whose last state already is the committed text: the end reports the same text again.
    s.session.onTextInput('一二三中文好', { composing: true })
    expect(s.session.visitCount.value).toBe(2)
    s.session.onTextInput('一二三中文好')
    expect(s.session.visitCount.value).toBe(3)
    expect(s.sprint.at(-1)).toEqual(['editor:1', '一二三中文好'])
    s.session.onTextInput('一二三中文好')
    expect(s.sprint).toHaveLength(3)
    await vi.advanceTimersByTimeAsync(STASH_DELAY_MS)
    expect(readStash(1, localStorage)?.content).toBe('一二三中文好')
  })

  it('feeds the sprint the visible text: the surface\'s own, else the stored text made plain', async () => {
    const ref = '<setting-ref data-id="1" data-type="character" data-name="林月" data-book-id="5">林月</setting-ref>'
    const s = setup(
      { 1: { id: 1, name: '第一章', content: `${ref}来了`, updated_at: V1 } },
      { plainText: (t) => t.replace(/<[^>]*>/g, '') },
    )
    await s.session.enter(5, 1)
    s.session.onTextInput(`${ref}来了。`, { plainText: () => '林月来了。' })
    s.session.appendText(`${ref}走了`)
    expect(s.sprint).toEqual([
      ['editor:1', '林月来了'],
      ['editor:1', '林月来了。'],
      ['editor:1', '林月来了。\n\n林月走了'],
    ])
  })

  it('shows the chapter count and updates the tree 1.5 s after it stops changing', async () => {
    const s = setup(twoChapters())
    await s.session.enter(5, 1)
    expect(s.session.shownCount.value).toBe(3)
    s.session.onTextInput('一二三四')
    await vi.advanceTimersByTimeAsync(1000)
    s.session.onTextInput('一二三四五')
    await vi.advanceTimersByTimeAsync(1499)
    expect(s.session.shownCount.value).toBe(3)
    await vi.advanceTimersByTimeAsync(1)
    expect(s.session.shownCount.value).toBe(5)
    expect(s.session.openEntry.value?.words_count).toBe(5)
  })

  it('counts active time while writing and idle time after a quiet minute', async () => {
    const s = setup(twoChapters())
    await s.session.enter(5, 1)
    await vi.advanceTimersByTimeAsync(90_000)
    // Ticks at 5..55 s fall within a minute of entering; from the 60 s tick on the time is idle.
    expect(s.session.activeSeconds.value).toBe(55)
    expect(s.session.idleSeconds.value).toBe(35)
    s.session.onTextInput('一二三四')
    await vi.advanceTimersByTimeAsync(10_000)
    expect(s.session.activeSeconds.value).toBe(65)
    expect(s.session.mascot.value).toEqual({ wordsToday: 1, wordsPerMinute: 1, minutesIdle: 0 })
  })

  it('saves the chapter target alone, clamped', async () => {
    const s = setup(twoChapters())
    await s.session.enter(5, 1)
    expect(await s.session.saveTarget(250_000)).toBe(true)
    expect(s.svc.saves).toEqual([{ id: 1, fields: { target_words: 200_000 } }])
    expect(s.session.chapterTarget.value).toBe(200_000)
    expect(s.toasts).toContain('success 已更新本章目标')
    s.svc.failNextSave(new Error('boom'))
    expect(await s.session.saveTarget(3000)).toBe(false)
    expect(s.toasts).toContain('error 保存失败：出现未知问题，请稍后再试')
    expect(s.session.chapterTarget.value).toBe(200_000)
  })
})
