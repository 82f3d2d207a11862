import { describe, expect, it, vi } from 'vitest'
import { Editor } from '@tiptap/core'
import { surfaceExtensions } from '@/shared/editor/extensions'
import { createEditorAi, type AiCalls, type AiSurface } from './editorAi'

function deferred<T>() {
  let resolve!: (v: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

function setup() {
  let chapterId: number | null = 1
  const toasts: string[] = []
  const surface = {
    getSelectionText: vi.fn(() => '他走进屋子。'),
    getSelectionRange: vi.fn(() => ({ from: 1, to: 7 })),
    getContextBeforeCursor: vi.fn(() => '前文'),
    getCursorScreenPosition: vi.fn(() => ({ left: 100, bottom: 100 })),
    showAiDiff: vi.fn(),
    acceptAiDiff: vi.fn(() => true),
    rejectAiDiff: vi.fn(),
    hasPendingAiDiff: vi.fn(() => false),
    replaceSelection: vi.fn(),
    insertAtCursor: vi.fn(),
    getEditor: vi.fn(),
  }
  const calls = {
    inlineEdit: vi.fn(),
    listAiScenes: vi.fn(async () => ({ items: [], categories: [] })),
    applyScene: vi.fn(),
    polishText: vi.fn(),
    consistencyCheck: vi.fn(),
    listChapterSuggestions: vi.fn(),
    aiScanMentions: vi.fn(),
    ignoreSuggestion: vi.fn(),
    batchSuggestions: vi.fn(),
  }
  const ai = createEditorAi({
    calls: calls as unknown as AiCalls,
    chapterId: () => chapterId,
    bookId: () => 3,
    surface: () => surface as unknown as AiSurface,
    textLength: () => 100,
    lastChangeAt: () => 0,
    toast: {
      success: (t) => toasts.push(`success:${t}`),
      info: (t) => toasts.push(`info:${t}`),
      warning: (t) => toasts.push(`warning:${t}`),
      error: (t) => toasts.push(`error:${t}`),
    },
    confirm: async () => true,
    windowSize: () => ({ width: 1280, height: 800 }),
    log: () => {},
  })
  return { ai, calls, surface, toasts, setChapter: (id: number | null) => (chapterId = id) }
}

const sugg = (id: number) => ({
  id,
  setting_id: 1,
  setting_name: '陆远',
  setting_type: 'character',
  suggested_name: '陆远',
  is_new: false,
  context_snippet: '',
  source: 'match',
})

describe('editor AI flows across a chapter switch', () => {
  it('a suggestions answer for a chapter no longer open is dropped', async () => {
    const { ai, calls, toasts, setChapter } = setup()
    const answer = deferred<{ items: ReturnType<typeof sugg>[]; total: number }>()
    calls.listChapterSuggestions.mockReturnValueOnce(answer.promise)
    const loading = ai.loadSuggestions()
    setChapter(2)
    ai.chapterClosed()
    answer.resolve({ items: [sugg(1)], total: 1 })
    await loading
    expect(ai.suggestions.value).toEqual([])
    expect(toasts).toEqual([])
  })

  it('closing the chapter closes the popover, rejects its diff and drops the late result', async () => {
    const { ai, calls, surface, toasts } = setup()
    ai.openPopover()
    expect(ai.popover.mode).toBe('rewrite')
    ai.popover.prompt = '精简'
    const answer = deferred<string>()
    calls.inlineEdit.mockReturnValueOnce(answer.promise)
    const sending = ai.sendPrompt()
    surface.hasPendingAiDiff.mockReturnValue(true)
    ai.chapterClosed()
    expect(ai.popover.visible).toBe(false)
    expect(surface.rejectAiDiff).toHaveBeenCalled()
    answer.resolve('短了')
    await sending
    expect(surface.showAiDiff).not.toHaveBeenCalled()
    expect(toasts).toEqual([])
  })

  it('accepting an insertion reports its code points; a 402 failure is a warning', async () => {
    const { ai, calls, surface, toasts } = setup()
    surface.getSelectionText.mockReturnValue('')
    ai.openPopover()
    expect(ai.popover.mode).toBe('insert')
    ai.popover.prompt = '加一段'
    calls.inlineEdit.mockResolvedValueOnce('雨𠀋停')
    await ai.sendPrompt()
    expect(ai.popover.stage).toBe('preview')
    expect({ x: ai.popover.x, y: ai.popover.y }).toEqual({ x: 920, y: 90 })
    ai.acceptPopover()
    expect(toasts).toEqual(['success:已插入 3 字'])

    ai.openPopover()
    ai.popover.prompt = '再来'
    calls.inlineEdit.mockRejectedValueOnce({ response: { status: 402, data: { message: '积分不足：需要 5 积分，当前仅有 1 积分' } } })
    await ai.sendPrompt()
    expect(toasts.at(-1)).toBe('warning:AI 处理失败：积分不足：需要 5 积分，当前仅有 1 积分')
    expect(ai.popover.stage).toBe('idle')
  })

  it('selection hint: one character shows none, two do', () => {
    const { ai } = setup()
    ai.onSelectionChange('字')
    expect(ai.hint.visible).toBe(false)
    ai.onSelectionChange('两字')
    expect(ai.hint.visible).toBe(true)
    expect({ x: ai.hint.x, y: ai.hint.y }).toEqual({ x: 35, y: 108 })
  })

  it('refuses to polish 2,001 characters', async () => {
    const { ai, calls, toasts } = setup()
    await ai.openPolish('字'.repeat(2001))
    expect(calls.polishText).not.toHaveBeenCalled()
    expect(toasts).toEqual(['warning:润色单次不超过 2000 字'])
    expect(ai.polish.visible).toBe(false)
  })
})

describe('marking a group', () => {
  it('sends nothing and warns when the name is gone from the text', async () => {
    const { ai, calls, surface, toasts } = setup()
    const editor = new Editor({ extensions: surfaceExtensions(), content: '<p>沈砚来了。</p>' })
    surface.getEditor.mockReturnValue(editor)
    calls.listChapterSuggestions.mockResolvedValueOnce({ items: [sugg(1), sugg(2)], total: 2 })
    await ai.loadSuggestions()
    toasts.length = 0
    const [group] = (await import('./suggestions')).groupSuggestions(ai.suggestions.value)
    await ai.markGroup(group)
    expect(calls.batchSuggestions).not.toHaveBeenCalled()
    expect(toasts).toEqual(['warning:没找到「陆远」可标记的位置 — 可能你已经手动改过'])
    expect(ai.suggestions.value).toHaveLength(2)
    editor.destroy()
  })
})
