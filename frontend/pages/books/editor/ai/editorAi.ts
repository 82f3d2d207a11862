// The editor's AI flows apart from continuation: the inline rewrite popover with its scene chips and the selection
// hint, the polish panel, the consistency check and the reference suggestions. No DOM here beyond the surface's
// operations, so each flow is driven in tests with a fake surface.
//
// Every request carries the token of the chapter visit it started in: opening another chapter, changing book or
// leaving the page bumps it, and an answer that comes back afterwards is dropped.
import { reactive, ref, shallowRef } from 'vue'
import type { Editor } from '@tiptap/core'
import type * as ChapterAi from '@/api/chapterAi'
import type { AiScene, ChapterSuggestion, ConsistencyReport, ConsistencyScope, PolishStyle } from '@/api/chapterAi'
import { errorStatus, errorText } from '@/core/http'
import { codePoints } from './continuation'
import { hintPlacement, popoverPlacement, previewPlacement, dragPlacement, type CursorPos, type Point } from './placement'
import { createScanScheduler, groupSuggestions, markOccurrences, type SuggestionGroup } from './suggestions'

export interface AiSurface {
  getSelectionText(): string
  getSelectionRange(): { from: number; to: number }
  getContextBeforeCursor(n?: number): string
  getCursorScreenPosition(): CursorPos | null
  showAiDiff(from: number, to: number, text: string): void
  acceptAiDiff(): boolean
  rejectAiDiff(): void
  hasPendingAiDiff(): boolean
  replaceSelection(text: string): unknown
  insertAtCursor(text: string): unknown
  getEditor(): Editor
}

export type AiCalls = Pick<
  typeof ChapterAi,
  | 'inlineEdit'
  | 'listAiScenes'
  | 'applyScene'
  | 'polishText'
  | 'consistencyCheck'
  | 'listChapterSuggestions'
  | 'aiScanMentions'
  | 'ignoreSuggestion'
  | 'batchSuggestions'
>

export interface EditorAiDeps {
  calls: AiCalls
  chapterId(): number | null
  bookId(): number | null
  surface(): AiSurface | null
  /** The chapter text's length (for the scan baseline). */
  textLength(): number
  lastChangeAt(): number
  toast: {
    success(t: string): unknown
    info(t: string, options?: { duration?: number }): unknown
    warning(t: string): unknown
    error(t: string): unknown
  }
  confirm(options: { title: string; content: string; positiveText?: string; negativeText?: string }): Promise<boolean>
  windowSize(): { width: number; height: number }
  now?: () => number
  log?: (...args: unknown[]) => void
}

export const POLISH_LIMIT = 2000
export const POLISH_STYLES: { value: PolishStyle; label: string }[] = [
  { value: 'natural', label: '自然' },
  { value: 'expressive', label: '生动' },
  { value: 'concise', label: '精炼' },
  { value: 'formal', label: '正式' },
]

export function createEditorAi(deps: EditorAiDeps) {
  const now = deps.now ?? (() => Date.now())
  const log = deps.log ?? ((...args: unknown[]) => console.warn(...args))
  let visit = 0 // the chapter visit the answers belong to

  /** A failure toast; an answer of 402 (not enough points) is a warning with the same text. */
  function fail(text: string, err: unknown) {
    if (errorStatus(err) === 402) deps.toast.warning(text)
    else deps.toast.error(text)
  }

  // ----- inline popover ---------------------------------------------------------------------------------------

  const popover = reactive({
    visible: false,
    x: 0,
    y: 0,
    stage: 'idle' as 'idle' | 'loading' | 'preview',
    prompt: '',
    mode: 'insert' as 'rewrite' | 'insert',
    selection: '',
    range: { from: 0, to: 0 },
    context: '',
    result: '',
  })
  const scenes = shallowRef<AiScene[]>([])
  let scenesRequested = false
  let popoverRun = 0

  const hint = reactive({ visible: false, x: 0, y: 0 })

  function loadScenes() {
    if (scenesRequested) return
    scenesRequested = true
    deps.calls
      .listAiScenes()
      .then((list) => (scenes.value = list.items))
      .catch((err) => log('加载场景模板失败', err))
  }

  function openPopover(): void {
    const surface = deps.surface()
    if (deps.chapterId() === null || !surface) {
      deps.toast.warning('请先打开一章')
      return
    }
    hint.visible = false
    const selection = surface.getSelectionText()
    const range = surface.getSelectionRange()
    const place = popoverPlacement(surface.getCursorScreenPosition(), deps.windowSize())
    popoverRun++
    Object.assign(popover, {
      visible: true,
      x: place.x,
      y: place.y,
      stage: 'idle',
      prompt: '',
      mode: selection ? 'rewrite' : 'insert',
      selection,
      range: { ...range },
      context: surface.getContextBeforeCursor(1000),
      result: '',
    })
    loadScenes()
  }

  function closePopover(): void {
    if (!popover.visible) return
    const surface = deps.surface()
    if (surface?.hasPendingAiDiff()) surface.rejectAiDiff()
    popover.visible = false
    popover.stage = 'idle'
    popover.result = ''
    popoverRun++
  }

  async function runInline(request: () => Promise<string>): Promise<void> {
    const chapterId = deps.chapterId()
    if (chapterId === null) return
    const run = ++popoverRun
    const v = visit
    popover.stage = 'loading'
    try {
      const result = await request()
      if (run !== popoverRun || v !== visit || !popover.visible) return
      const surface = deps.surface()
      if (!surface) return
      popover.result = result
      surface.showAiDiff(popover.range.from, popover.range.to, result)
      popover.stage = 'preview'
      Object.assign(popover, previewPlacement(deps.windowSize()))
    } catch (err) {
      if (run !== popoverRun || v !== visit || !popover.visible) return
      fail(`AI 处理失败：${errorText(err)}`, err)
      popover.stage = 'idle'
    }
  }

  function sendPrompt(): Promise<void> {
    const prompt = popover.prompt.trim()
    const chapterId = deps.chapterId()
    if (!prompt || chapterId === null || popover.stage === 'loading') return Promise.resolve()
    return runInline(() => deps.calls.inlineEdit(chapterId, prompt, popover.selection, popover.context))
  }

  function applySceneChip(scene: AiScene): Promise<void> {
    const chapterId = deps.chapterId()
    if (chapterId === null || popover.stage === 'loading') return Promise.resolve()
    return runInline(async () => {
      const r = await deps.calls.applyScene(chapterId, scene.slug, popover.selection, popover.context)
      // "重写" after a scene sends its name as an ordinary prompt.
      popover.prompt = r.scene?.name || scene.slug
      return r.result
    })
  }

  function rewrite(): Promise<void> {
    deps.surface()?.rejectAiDiff()
    popover.result = ''
    popover.stage = 'idle'
    return sendPrompt()
  }

  function acceptPopover(): void {
    const surface = deps.surface()
    if (popover.stage !== 'preview' || !surface) return
    const result = popover.result
    const mode = popover.mode
    if (surface.acceptAiDiff()) deps.toast.success(mode === 'rewrite' ? '已替换' : `已插入 ${codePoints(result)} 字`)
    popover.visible = false
    popover.stage = 'idle'
    popover.result = ''
    popoverRun++
  }

  function dragPopoverTo(x: number, y: number): void {
    Object.assign(popover, dragPlacement(x, y, deps.windowSize()))
  }

  function onSelectionChange(text: string): void {
    const surface = deps.surface()
    if (popover.visible || !surface || codePoints(text) < 2) {
      hint.visible = false
      return
    }
    const cursor = surface.getCursorScreenPosition()
    if (!cursor) {
      hint.visible = false
      return
    }
    const p: Point = hintPlacement(cursor, deps.windowSize())
    Object.assign(hint, { visible: true, x: p.x, y: p.y })
  }

  // ----- polish -----------------------------------------------------------------------------------------------

  const polish = reactive({ visible: false, loading: false, source: '', result: '', style: 'natural' as PolishStyle })
  let polishRun = 0

  function openPolish(selected: string, style?: PolishStyle): Promise<void> {
    const source = polish.visible ? polish.source : selected
    if (!source) return Promise.resolve()
    if (codePoints(source) > POLISH_LIMIT) {
      deps.toast.warning('润色单次不超过 2000 字')
      return Promise.resolve()
    }
    Object.assign(polish, { visible: true, source, result: '', style: style ?? polish.style ?? 'natural' })
    return runPolish()
  }

  async function runPolish(): Promise<void> {
    const run = ++polishRun
    const v = visit
    polish.loading = true
    polish.result = ''
    try {
      const polished = await deps.calls.polishText(polish.source, polish.style, deps.chapterId() ?? undefined)
      if (run !== polishRun || v !== visit) return
      polish.result = polished
      polish.loading = false
    } catch (err) {
      if (run !== polishRun || v !== visit) return
      polish.loading = false
      polish.visible = false
      fail(`润色失败：${errorText(err)}`, err)
    }
  }

  function choosePolishStyle(style: PolishStyle): Promise<void> {
    if (polish.loading) return Promise.resolve()
    polish.style = style
    return runPolish()
  }

  function closePolish(): void {
    polish.visible = false
    polish.loading = false
    polishRun++
  }

  function replaceWithPolish(): void {
    const surface = deps.surface()
    if (!surface || polish.loading || !polish.result) return
    surface.replaceSelection(polish.result)
    deps.toast.success('已替换原文')
    closePolish()
  }

  function insertPolishBelow(): void {
    const surface = deps.surface()
    if (!surface || polish.loading || !polish.result) return
    const editor = surface.getEditor()
    editor.commands.setTextSelection(editor.state.selection.to)
    surface.insertAtCursor(`\n\n${polish.result}`)
    deps.toast.success('已插入下方')
    closePolish()
  }

  // ----- consistency check ------------------------------------------------------------------------------------

  const check = reactive({
    visible: false,
    stage: 'scope' as 'scope' | 'loading' | 'report',
    report: null as ConsistencyReport | null,
  })
  const checkRunning = ref(false)
  let checkRun = 0

  function openCheck(): void {
    if (deps.chapterId() === null) {
      deps.toast.warning('请先打开一章')
      return
    }
    Object.assign(check, { visible: true, stage: checkRunning.value ? 'loading' : 'scope', report: null })
  }

  async function runCheck(scope: ConsistencyScope): Promise<void> {
    const chapterId = deps.chapterId()
    if (chapterId === null || checkRunning.value) return
    if (scope === 'whole_book') {
      const ok = await deps.confirm({
        title: '全书检文',
        content: '将把全书所有章节跟设定逐一对比，可能需要 1 分钟左右。确认开始吗？',
        positiveText: '确认',
        negativeText: '取消',
      })
      if (!ok) return
    }
    const run = ++checkRun
    const v = visit
    check.stage = 'loading'
    checkRunning.value = true
    try {
      const report = await deps.calls.consistencyCheck(chapterId, scope)
      if (run !== checkRun || v !== visit) return
      check.report = report
      check.stage = 'report'
    } catch (err) {
      if (run !== checkRun || v !== visit) return
      fail(`检文失败：${errorText(err)}`, err)
      check.stage = 'scope'
    } finally {
      if (run === checkRun) checkRunning.value = false
    }
  }

  function closeCheck(): void {
    check.visible = false
  }

  // ----- reference suggestions --------------------------------------------------------------------------------

  const suggestions = shallowRef<ChapterSuggestion[]>([])
  const suggestionPanel = ref(false)
  const scanning = ref(false)
  const busy = ref(false)
  const announced = new Set<number>()

  const scheduler = createScanScheduler({
    textLength: deps.textLength,
    lastChangeAt: deps.lastChangeAt,
    now,
    runScan: () => void scan(),
  })

  async function loadSuggestions(): Promise<void> {
    const chapterId = deps.chapterId()
    if (chapterId === null) return
    const v = visit
    try {
      const list = await deps.calls.listChapterSuggestions(chapterId)
      // An answer for a chapter no longer open is dropped.
      if (v !== visit || deps.chapterId() !== chapterId) return
      suggestions.value = list.items
      const n = list.items.length
      if (n > 0 && !announced.has(chapterId)) {
        announced.add(chapterId)
        deps.toast.info(`本章发现 ${n} 处可标记引用 — 点工具栏「${n} 处可标记」按钮查看`, { duration: 6000 })
      }
    } catch (err) {
      log('加载引用建议失败', err)
    }
  }

  /** Runs the AI scan; returns how many suggestions it added (0 on failure). */
  async function scan(): Promise<number> {
    const chapterId = deps.chapterId()
    if (chapterId === null || scanning.value) return 0
    scanning.value = true
    const v = visit
    try {
      const r = await deps.calls.aiScanMentions(chapterId)
      if (v !== visit) return 0
      scheduler.reset()
      if (r.added > 0) {
        deps.toast.info(`AI 又发现 ${r.added} 处可标记引用`)
        await loadSuggestions()
      }
      return r.added
    } catch (err) {
      log('AI 扫描失败', err)
      return 0
    } finally {
      scanning.value = false
    }
  }

  async function rescanFromPanel(): Promise<void> {
    await scan()
    if (suggestions.value.length > 0) suggestionPanel.value = true
    else deps.toast.info('AI 没发现额外的引用建议')
  }

  function removeIds(ids: number[]) {
    const drop = new Set(ids)
    suggestions.value = suggestions.value.filter((s) => !drop.has(s.id))
  }

  function markGroupInText(g: SuggestionGroup): number {
    const surface = deps.surface()
    if (!surface || g.settingId === null) return 0
    return markOccurrences(surface.getEditor(), g.name, g.items.length, {
      id: g.settingId,
      type: g.settingType,
      name: g.name,
      bookId: deps.bookId(),
    })
  }

  async function withBusy(fn: () => Promise<void>): Promise<void> {
    if (busy.value) return
    busy.value = true
    try {
      await fn()
    } finally {
      busy.value = false
    }
  }

  function markGroup(g: SuggestionGroup): Promise<void> {
    return withBusy(async () => {
      const k = markGroupInText(g)
      if (k === 0) {
        deps.toast.warning(`没找到「${g.name}」可标记的位置 — 可能你已经手动改过`)
        return
      }
      const ids = g.items.map((s) => s.id)
      try {
        await deps.calls.batchSuggestions(ids, 'accept')
        removeIds(ids)
        const n = g.items.length
        deps.toast.success(`已标记 ${k} 处「${g.name}」${k < n ? `（剩 ${n - k} 处没找到位置）` : ''}`)
      } catch (err) {
        deps.toast.error(`批量标记失败：${errorText(err)}`)
      }
    })
  }

  function markAll(): Promise<void> {
    return withBusy(async () => {
      const groups = groupSuggestions(suggestions.value).filter((g) => g.settingId !== null)
      if (groups.length === 0) return
      let k = 0
      for (const g of groups) k += markGroupInText(g)
      const ids = groups.flatMap((g) => g.items.map((s) => s.id))
      try {
        await deps.calls.batchSuggestions(ids, 'accept')
        removeIds(ids)
        deps.toast.success(`已标记 ${k} 处引用`)
      } catch (err) {
        deps.toast.error(`一键全标失败：${errorText(err)}`)
      }
    })
  }

  function ignoreGroup(g: SuggestionGroup): Promise<void> {
    return withBusy(async () => {
      const ids = g.items.map((s) => s.id)
      try {
        await deps.calls.batchSuggestions(ids, 'ignore')
        removeIds(ids)
        deps.toast.success(`已忽略 ${ids.length} 处「${g.name}」`)
      } catch (err) {
        deps.toast.error(`批量忽略失败：${errorText(err)}`)
      }
    })
  }

  function ignoreAll(): Promise<void> {
    return withBusy(async () => {
      const ids = suggestions.value.map((s) => s.id)
      if (ids.length === 0) return
      const ok = await deps.confirm({
        title: `全部忽略 ${ids.length} 处建议？`,
        content: '所有 pending 建议会被标为已忽略，包括未建档的。下次扫描如果还出现会重新提建议。',
        positiveText: '确定',
        negativeText: '取消',
      })
      if (!ok) return
      try {
        await deps.calls.batchSuggestions(ids, 'ignore')
        removeIds(ids)
        deps.toast.success(`已忽略 ${ids.length} 处`)
      } catch (err) {
        deps.toast.error(`批量忽略失败：${errorText(err)}`)
      }
    })
  }

  async function ignoreOne(s: ChapterSuggestion): Promise<void> {
    try {
      await deps.calls.ignoreSuggestion(s.id)
      removeIds([s.id])
    } catch (err) {
      deps.toast.error(`忽略失败：${errorText(err)}`)
    }
  }

  // ----- chapter lifecycle ------------------------------------------------------------------------------------

  /** A chapter finished loading: fresh suggestions, a fresh scan baseline. */
  function chapterLoaded(length: number): void {
    scheduler.chapterOpened(length)
    void loadSuggestions()
  }

  function afterSave(): void {
    void loadSuggestions()
    scheduler.afterSave()
  }

  /** Another chapter or book, or leaving the page: close what belongs to the old chapter, drop late answers. */
  function chapterClosed(): void {
    visit++
    closePopover()
    closePolish()
    check.visible = false
    check.stage = 'scope'
    checkRun++
    checkRunning.value = false
    scheduler.cancel()
    suggestions.value = []
    suggestionPanel.value = false
    hint.visible = false
  }

  return {
    popover,
    scenes,
    hint,
    openPopover,
    closePopover,
    sendPrompt,
    applySceneChip,
    rewrite,
    acceptPopover,
    dragPopoverTo,
    onSelectionChange,
    polish,
    openPolish,
    choosePolishStyle,
    runPolish,
    closePolish,
    replaceWithPolish,
    insertPolishBelow,
    check,
    checkRunning,
    openCheck,
    runCheck,
    closeCheck,
    suggestions,
    suggestionPanel,
    scanning,
    busy,
    loadSuggestions,
    scan,
    rescanFromPanel,
    markGroup,
    markAll,
    ignoreGroup,
    ignoreAll,
    ignoreOne,
    chapterLoaded,
    afterSave,
    chapterClosed,
  }
}

export type EditorAi = ReturnType<typeof createEditorAi>
