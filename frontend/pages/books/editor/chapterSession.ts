// The chapter editor's core, without any DOM: which chapter is open, its tabs, how text reaches the service
// (autosave 2.5 s after the last change, explicit saves, silent saves before leaving a chapter), the crash-safety
// stash, conflict resolution and the live counters.
//
// Invariants kept here:
// - one save at a time; a chapter's text is only ever sent under that chapter's id;
// - the stash holds every change until the service has exactly that text (a save that finishes after further
//   changes keeps the unsaved mark and rewrites the stash, so the later changes survive a crash). Writing a long
//   chapter into local storage costs tens of milliseconds, so while typing the writes are coalesced: the stash is
//   at most STASH_DELAY_MS behind the text, and it is written at once before a save, before another chapter or
//   book replaces this one and when the page goes away (flushStash);
// - the per-keystroke path does no work proportional to the chapter beyond one count and the sprint feed;
// - counters (visit total, sprint) follow committed text only: input-method composition states pass through the
//   text and the stash but are counted once the composition ends.
import { computed, ref, shallowRef, type Ref } from 'vue'
import {
  ChapterConflictError,
  type BookStructure,
  type Chapter,
  type ChapterConflict,
  type ChapterPatch,
  type ChapterSummary,
} from '@/api/chapters'
import { errorText } from '@/core/http'
import {
  ACTIVITY_TICK_MS,
  clampTarget,
  createActivityClock,
  createVisitCounter,
  followCount,
  mascotFigures,
  rebaseCount,
  tickActivity,
} from './counters'
import { deleteStash, judgeStash, readStash, writeStash } from './stash'

export type SaveStatus = 'idle' | 'dirty' | 'saving' | 'saved' | 'error'
/** Autosaves and the save shortcut toast "已保存"; saves made on the writer's behalf (switching, closing, leaving) are silent. */
export type SaveMode = 'explicit' | 'auto' | 'silent'
export type SaveOutcome = 'saved' | 'skipped' | 'failed' | 'conflict'

export const STATUS_TEXT: Record<SaveStatus, string> = {
  idle: '云同步 online',
  dirty: '未保存',
  saving: '保存中…',
  saved: '已保存',
  error: '保存失败 ✗',
}

export const AUTOSAVE_DELAY_MS = 2500
/** How far the stash may lag behind the text while the writer types. */
export const STASH_DELAY_MS = 900
export const SHOWN_COUNT_DELAY_MS = 1500
export const SAVED_TO_IDLE_MS = 5000
export const AI_CONTEXT_CHARS = 1500
export const UNTITLED_CHAPTER = '未命名章节'

/** The name a chapter is saved under: the trimmed title, or "未命名章节" when nothing is left. */
export function chapterNameForSave(title: string): string {
  return title.trim() || UNTITLED_CHAPTER
}

/** Every chapter of the structure, volume by volume, in display order. */
export function allChapters(structure: BookStructure | null | undefined): ChapterSummary[] {
  return structure?.volumes.flatMap((v) => v.chapters) ?? []
}

export function findSummary(structure: BookStructure | null | undefined, id: number | null): ChapterSummary | null {
  if (id === null || !structure) return null
  for (const v of structure.volumes) for (const c of v.chapters) if (c.id === id) return c
  return null
}

/** The failure's code: the envelope's `code`, else the response status. */
export function failureCode(err: unknown): number | undefined {
  const res = (err as { response?: { status?: number; data?: { code?: unknown } } })?.response
  const code = Number(res?.data?.code)
  return Number.isFinite(code) && code > 0 ? code : res?.status
}

export interface EditorTab {
  id: number
  name: string
  unsaved: boolean
}

export interface EditorServices {
  getStructure(bookId: number): Promise<BookStructure>
  getChapter(chapterId: number): Promise<Chapter>
  updateChapter(chapterId: number, fields: ChapterPatch): Promise<Chapter>
}

export interface EditorToasts {
  success(text: string): unknown
  info(text: string): unknown
  warning(text: string): unknown
  error(text: string): unknown
}

export interface EditorSessionOptions {
  services: EditorServices
  toast: EditorToasts
  /** Asks whether to restore a stash written `minutes` ago; resolves to the writer's choice. */
  askRestore(minutes: number): Promise<'restore' | 'discard'>
  /** Shows the service's newer version; resolves to the writer's choice. */
  askConflict(conflict: ChapterConflict): Promise<'remote' | 'local'>
  /** Every committed change of the open chapter's visible text, loads included. */
  feedSprint(key: string, plainText: string): void
  /** Characters of a text by the interface's counting rule. */
  countText(text: string): number
  /** The visible text of stored text (what the sprint counts); the text itself when not given. */
  plainText?(text: string): string
  /** The open chapter changed (a chapter id, or null when none is open); the page keeps the route in step. */
  onOpenChapterChanged?(chapterId: number | null): void
  /** A chapter finished loading into the editor. */
  onChapterLoaded?(chapter: Chapter): void
  /** A save of the open chapter succeeded. */
  onSaved?(chapter: Chapter): void
  storage?: Storage | null
  now?: () => number
}

/** What the writing surface knows about a text it reports. */
export interface TextInputDetail {
  /** The text's count by the counting rule, kept up to date by the surface. */
  count?: number
  /** The visible text, when the surface has it at hand (asked only for committed text). */
  plainText?: () => string
  /** An input-method composition is in progress: the text is not committed yet. */
  composing?: boolean
}

export function createChapterSession(options: EditorSessionOptions) {
  const { services, toast } = options
  const now = options.now ?? (() => Date.now())
  const storage = options.storage === undefined ? globalThis.localStorage ?? null : options.storage

  const bookId = ref(0)
  const structure = ref<BookStructure | null>(null) as Ref<BookStructure | null>
  const openChapterId = ref<number | null>(null)
  const openEntry = computed(() => findSummary(structure.value, openChapterId.value))
  const title = ref('')
  // The text is replaced wholesale on every keystroke; nothing inside it is reactive.
  const text = shallowRef('')
  const baseVersion = ref<string | null>(null)
  const chapterTarget = ref(0)
  const tabs = ref<EditorTab[]>([])
  const status = ref<SaveStatus>('idle')
  const statusText = computed(() => STATUS_TEXT[status.value])
  const lastChangeAt = ref(now())
  const chapterCount = ref(0)
  const shownCount = ref(0)
  const visitCount = ref(0)
  const activeSeconds = ref(0)
  const idleSeconds = ref(0)
  const aiContext = computed(() => text.value.slice(-AI_CONTEXT_CHARS))
  const mascot = computed(() => mascotFigures(visitCount.value, activeSeconds.value, idleSeconds.value))

  const visit = createVisitCounter()
  let clock = createActivityClock(now())
  let activityTimer: ReturnType<typeof setInterval> | null = null
  let autosaveTimer: ReturnType<typeof setTimeout> | null = null
  let shownTimer: ReturnType<typeof setTimeout> | null = null
  let savedIdleTimer: ReturnType<typeof setTimeout> | null = null
  let stashTimer: ReturnType<typeof setTimeout> | null = null
  // The text holds composition states the counters have not followed yet.
  let uncommitted = false
  // Bumped on every change of the open chapter: a save knows whether the text moved on while it ran.
  let changeSeq = 0
  // The save in progress, including a conflict dialog and forced overwrite that follow it.
  let running: Promise<SaveOutcome> | null = null
  // Bumped by every open, book change and clear; a load that finishes after a newer request is dropped.
  let openSeq = 0
  let left = false

  // ----- timers -------------------------------------------------------------------------------------------

  function clearAutosave(): void {
    if (autosaveTimer !== null) clearTimeout(autosaveTimer)
    autosaveTimer = null
  }

  function restartAutosave(): void {
    clearAutosave()
    if (left) return
    autosaveTimer = setTimeout(() => {
      autosaveTimer = null
      void save('auto')
    }, AUTOSAVE_DELAY_MS)
  }

  function clearShownTimer(): void {
    if (shownTimer !== null) clearTimeout(shownTimer)
    shownTimer = null
  }

  function clearSavedIdle(): void {
    if (savedIdleTimer !== null) clearTimeout(savedIdleTimer)
    savedIdleTimer = null
  }

  function setStatus(next: SaveStatus): void {
    if (next !== 'saved') clearSavedIdle()
    status.value = next
  }

  // ----- tabs and structure -------------------------------------------------------------------------------

  function tabOf(id: number): EditorTab | undefined {
    return tabs.value.find((t) => t.id === id)
  }

  function markTab(id: number | null, unsaved: boolean): void {
    if (id === null) return
    const tab = tabOf(id)
    if (tab && tab.unsaved !== unsaved) tab.unsaved = unsaved
  }

  async function loadStructure(): Promise<void> {
    const forBook = bookId.value
    try {
      const loaded = await services.getStructure(forBook)
      if (forBook === bookId.value) structure.value = loaded
    } catch (err) {
      if (forBook === bookId.value) toast.error(`加载结构失败：${errorText(err)}`)
    }
  }

  /** Reads the structure again (after the tree created, renamed, deleted or reordered something). */
  async function reloadStructure(): Promise<void> {
    structure.value = await services.getStructure(bookId.value)
  }

  // ----- text and counters --------------------------------------------------------------------------------

  function feed(plainText?: () => string): void {
    if (openChapterId.value === null) return
    const visible = plainText ? plainText() : options.plainText ? options.plainText(text.value) : text.value
    options.feedSprint(`editor:${openChapterId.value}`, visible)
  }

  /** Sets text that was not typed here (a load, the service's version, a restored stash). */
  function setOutsideText(next: string): void {
    uncommitted = false
    text.value = next
    const count = options.countText(next)
    chapterCount.value = count
    rebaseCount(visit, count)
    clearShownTimer()
    shownCount.value = count
    feed()
  }

  /** The chapter count follows the text (composition states included); the shown count follows it later. */
  function recount(knownCount?: number): void {
    const count = knownCount ?? options.countText(text.value)
    if (count === chapterCount.value) return
    chapterCount.value = count
    clearShownTimer()
    shownTimer = setTimeout(() => {
      shownTimer = null
      shownCount.value = chapterCount.value
      const entry = openEntry.value
      if (entry) entry.words_count = chapterCount.value
    }, SHOWN_COUNT_DELAY_MS)
  }

  /** The visit total follows the committed chapter count. */
  function commitCount(): void {
    followCount(visit, chapterCount.value)
    visitCount.value = visit.added
  }

  function stashNow(): void {
    const id = openChapterId.value
    if (id === null) return
    // The stash must read as newer than the version it edits even when this machine's clock runs behind the
    // service's; otherwise the next load would judge it stale and drop it.
    const base = baseVersion.value ? Date.parse(baseVersion.value) : NaN
    const at = Number.isNaN(base) ? now() : Math.max(now(), base + 1)
    writeStash(id, { title: title.value, content: text.value, savedRemoteAt: baseVersion.value, at }, storage)
  }

  function cancelStash(): void {
    if (stashTimer !== null) clearTimeout(stashTimer)
    stashTimer = null
  }

  /** Writes the stash now if changes are waiting for it (before saves, switches and when the page goes away). */
  function flushStash(): void {
    if (stashTimer === null) return
    cancelStash()
    stashNow()
  }

  /** The stash follows within STASH_DELAY_MS; a timer already running covers this change too. */
  function scheduleStash(): void {
    if (stashTimer !== null || openChapterId.value === null) return
    stashTimer = setTimeout(() => {
      stashTimer = null
      stashNow()
    }, STASH_DELAY_MS)
  }

  /** A change of the open chapter: unsaved mark, stash (coalesced), then the autosave timer. */
  function markChanged(): void {
    if (openChapterId.value === null) return
    changeSeq++
    setStatus('dirty')
    lastChangeAt.value = now()
    markTab(openChapterId.value, true)
    scheduleStash()
    restartAutosave()
  }

  /**
   * The text surface reported text. The surface may hand over the text's count, which it keeps up to date block
   * by block (otherwise the text is counted here), and its visible text for the sprint. Text reported while an
   * input-method composition runs is kept and stashed but not counted; the committed text that ends the
   * composition (reported again when it equals the last state) is.
   */
  function onTextInput(next: string, detail: TextInputDetail = {}): void {
    if (openChapterId.value === null) return
    const changed = next !== text.value
    if (!changed && !uncommitted) return
    if (changed) {
      text.value = next
      recount(detail.count)
    }
    if (detail.composing) {
      uncommitted = true
    } else {
      uncommitted = false
      commitCount()
      feed(detail.plainText)
    }
    if (changed) markChanged()
  }

  /** The title field lost focus: a title other than the chapter's current name is a change. */
  function commitTitle(): void {
    if (openChapterId.value === null) return
    const currentName = openEntry.value?.name ?? tabOf(openChapterId.value)?.name ?? ''
    if (title.value === currentName) return
    markChanged()
    // Not a keystroke path: the stash takes the title at once.
    flushStash()
  }

  /** Appends text at the end of the chapter (tool dock, accepted suggestions), after a blank line. */
  function appendText(addition: string): void {
    if (openChapterId.value === null || !addition) return
    const current = text.value
    const joiner = current === '' || current.endsWith('\n\n') ? '' : current.endsWith('\n') ? '\n' : '\n\n'
    onTextInput(current + joiner + addition)
  }

  // ----- saving -------------------------------------------------------------------------------------------

  /** Applies a successful save of chapter `id` that sent `sentTitle`, started at change number `seq`. */
  function applySaved(id: number, saved: Chapter | undefined, seq: number, sentTitle: string, sentText: string): void {
    const name = typeof saved?.name === 'string' ? saved.name : chapterNameForSave(sentTitle)
    const tab = tabOf(id)
    if (tab) tab.name = name
    const summary = findSummary(structure.value, id)
    if (summary) {
      summary.name = name
      if (typeof saved?.words_count === 'number') summary.words_count = saved.words_count
    }
    if (typeof saved?.book_words_count === 'number' && structure.value) {
      structure.value.book.words_count = saved.book_words_count
    }

    if (openChapterId.value !== id) {
      // Finished after the page moved on: the stash goes only if it holds exactly what was sent.
      const stash = readStash(id, storage)
      if (stash && stash.content === sentText && stash.title === sentTitle) deleteStash(id, storage)
      if (tab) tab.unsaved = false
      return
    }

    baseVersion.value = saved?.updated_at ?? null
    if (seq !== changeSeq) {
      // Changes arrived while the save ran: they are still unsaved. Keep the mark, rewrite the stash against the
      // new base (so a crash now cannot make it look older than the version just saved) and make sure a save
      // follows even if the autosave fired and was dropped while this one ran.
      setStatus('dirty')
      markTab(id, true)
      cancelStash()
      stashNow()
      if (autosaveTimer === null) restartAutosave()
      return
    }
    setStatus('saved')
    markTab(id, false)
    cancelStash()
    deleteStash(id, storage)
    if (title.value === sentTitle) title.value = name
    if (!left) {
      savedIdleTimer = setTimeout(() => {
        savedIdleTimer = null
        if (status.value === 'saved') status.value = 'idle'
      }, SAVED_TO_IDLE_MS)
    }
  }

  async function runSave(mode: SaveMode, askOnConflict: boolean): Promise<SaveOutcome> {
    // The stash holds the text being sent until the service confirms it.
    flushStash()
    const id = openChapterId.value as number
    const seq = changeSeq
    const sentTitle = title.value
    const sentText = text.value
    const fields: ChapterPatch = { name: chapterNameForSave(sentTitle), content: sentText }
    if (baseVersion.value) fields.if_unchanged_since = baseVersion.value
    setStatus('saving')
    let saved: Chapter
    try {
      saved = await services.updateChapter(id, fields)
    } catch (err) {
      if (openChapterId.value === id) setStatus('error')
      if (err instanceof ChapterConflictError) {
        if (askOnConflict && !left && openChapterId.value === id) await resolveConflict(id, err.conflict)
        return 'conflict'
      }
      toast.error(`保存失败：${errorText(err)}`)
      return 'failed'
    }
    applySaved(id, saved, seq, sentTitle, sentText)
    if (mode !== 'silent') toast.success('已保存')
    if (openChapterId.value === id && saved) options.onSaved?.(saved)
    return 'saved'
  }

  /**
   * Saves the open chapter. Dropped (resolves 'skipped') without an open chapter or while another save runs;
   * changes made meanwhile are saved by the autosave they restarted.
   */
  function save(mode: SaveMode, askOnConflict = true): Promise<SaveOutcome> {
    if (openChapterId.value === null || running) return Promise.resolve('skipped')
    clearAutosave()
    const task = runSave(mode, askOnConflict)
      .catch((err: unknown) => {
        console.error('[EditorPage] save failed', err)
        if (status.value === 'saving') setStatus('error')
        return 'failed' as SaveOutcome
      })
      .finally(() => {
        if (running === task) running = null
      })
    running = task
    return task
  }

  /** Lets the conflict dialog decide between the service's version and the local one. */
  async function resolveConflict(id: number, conflict: ChapterConflict): Promise<void> {
    const choice = await options.askConflict(conflict)
    if (openChapterId.value !== id) return
    if (choice === 'remote') {
      clearAutosave()
      cancelStash()
      if (typeof conflict.remote_name === 'string') title.value = conflict.remote_name
      setOutsideText(conflict.remote_content ?? '')
      baseVersion.value = conflict.remote_updated_at ?? null
      changeSeq++
      setStatus('idle')
      markTab(id, false)
      deleteStash(id, storage)
      const summary = findSummary(structure.value, id)
      if (summary) summary.words_count = chapterCount.value
      toast.success('已切换到远端版本')
      return
    }
    baseVersion.value = conflict.remote_updated_at ?? null
    flushStash()
    const seq = changeSeq
    const sentTitle = title.value
    const sentText = text.value
    setStatus('saving')
    let saved: Chapter
    try {
      saved = await services.updateChapter(id, { name: chapterNameForSave(sentTitle), content: sentText, force: true })
    } catch (err) {
      if (openChapterId.value === id) setStatus('error')
      toast.error(`覆盖失败：${errorText(err)}`)
      return
    }
    applySaved(id, saved, seq, sentTitle, sentText)
    toast.success('已强制覆盖')
    if (openChapterId.value === id && saved) options.onSaved?.(saved)
  }

  /**
   * Before another chapter replaces the open one: waits for a running save, then saves unsaved changes silently
   * (again, if the writer kept typing meanwhile). A failed save does not hold the switch; its stash stays.
   */
  async function settleOpenChapter(): Promise<void> {
    for (let attempt = 0; attempt < 3; attempt++) {
      if (running) await running
      if (openChapterId.value === null || status.value !== 'dirty') return
      const outcome = await save('silent')
      if (outcome !== 'saved' && outcome !== 'skipped') return
    }
  }

  // ----- opening and closing chapters ---------------------------------------------------------------------

  function clearOpenChapter(notify = true): void {
    // The chapter's unsaved text stays in its stash (a deleted chapter can come back from the trash).
    flushStash()
    uncommitted = false
    clearAutosave()
    clearShownTimer()
    openChapterId.value = null
    title.value = ''
    text.value = ''
    baseVersion.value = null
    chapterTarget.value = 0
    chapterCount.value = 0
    shownCount.value = 0
    rebaseCount(visit, 0)
    setStatus('idle')
    if (notify) options.onOpenChapterChanged?.(null)
  }

  async function checkStash(chapter: Chapter): Promise<void> {
    const id = chapter.id
    const verdict = judgeStash(readStash(id, storage), chapter, now())
    if (verdict.kind === 'none') return
    if (verdict.kind !== 'offer') {
      deleteStash(id, storage)
      return
    }
    const choice = await options.askRestore(verdict.minutes)
    if (openChapterId.value !== id) return
    if (choice === 'discard') {
      deleteStash(id, storage)
      toast.info('已使用云端版本')
      return
    }
    if (typeof verdict.stash.title === 'string') title.value = verdict.stash.title
    if (typeof verdict.stash.content === 'string') setOutsideText(verdict.stash.content)
    changeSeq++
    setStatus('dirty')
    lastChangeAt.value = now()
    markTab(id, true)
    restartAutosave()
    toast.success('已恢复本地草稿')
  }

  /** Opens a chapter: saves the open one silently first, loads, then offers a stash left from before. */
  async function openChapter(id: number, tried: Set<number> = new Set()): Promise<void> {
    if (left) return
    flushStash()
    const seq = ++openSeq
    await settleOpenChapter()
    if (seq !== openSeq) return
    let chapter: Chapter
    try {
      chapter = await services.getChapter(id)
      // Typing into the old chapter while this one loaded: save that first, under the old chapter's id.
      if (status.value === 'dirty') await settleOpenChapter()
    } catch (err) {
      if (seq !== openSeq) return
      if (failureCode(err) === 404) {
        tried.add(id)
        tabs.value = tabs.value.filter((t) => t.id !== id)
        const next = allChapters(structure.value).find((c) => !tried.has(c.id))
        if (next) await openChapter(next.id, tried)
        else clearOpenChapter()
        return
      }
      toast.error(`打开章节失败：${errorText(err)}`)
      return
    }
    if (seq !== openSeq) return
    if (running) await running
    if (seq !== openSeq) return

    clearAutosave()
    flushStash()
    const loadedName = typeof chapter.name === 'string' ? chapter.name : ''
    openChapterId.value = chapter.id ?? id
    title.value = loadedName
    chapterTarget.value = typeof chapter.target_words === 'number' && chapter.target_words > 0 ? chapter.target_words : 0
    baseVersion.value = chapter.updated_at ?? null
    const openedId = openChapterId.value
    if (!tabOf(openedId)) tabs.value.push({ id: openedId, name: loadedName, unsaved: false })
    else markTab(openedId, false)
    setOutsideText(typeof chapter.content === 'string' ? chapter.content : '')
    changeSeq++
    setStatus('idle')
    options.onOpenChapterChanged?.(openedId)
    options.onChapterLoaded?.(chapter)
    await checkStash({ ...chapter, id: openedId, name: loadedName })
  }

  /** Closes a tab; closing the open chapter saves it silently first and opens the first remaining tab. */
  async function closeTab(id: number): Promise<void> {
    const wasOpen = id === openChapterId.value
    if (wasOpen) await settleOpenChapter()
    tabs.value = tabs.value.filter((t) => t.id !== id)
    if (!wasOpen || id !== openChapterId.value) return
    const first = tabs.value[0]
    if (first) await openChapter(first.id)
    else {
      openSeq++
      clearOpenChapter()
    }
  }

  /** Drops the tab of a chapter that was deleted. */
  function dropTab(id: number): void {
    tabs.value = tabs.value.filter((t) => t.id !== id)
  }

  /**
   * Empties the editor (the open chapter was deleted). Its stash stays: the chapter can come back from the trash,
   * and unsaved text is then offered again.
   */
  function clearEditor(): void {
    openSeq++
    clearOpenChapter()
  }

  // ----- page lifecycle -----------------------------------------------------------------------------------

  function startActivity(): void {
    if (activityTimer !== null) clearInterval(activityTimer)
    clock = createActivityClock(now())
    activityTimer = setInterval(() => {
      tickActivity(clock, now(), lastChangeAt.value)
      activeSeconds.value = clock.activeSeconds
      idleSeconds.value = clock.idleSeconds
    }, ACTIVITY_TICK_MS)
  }

  /**
   * Entering the page: loads the structure, opens the chapter the route names when it belongs to the book, else
   * the book's first chapter. Returns the chapter the route should show instead, when it differs.
   */
  async function enter(book: number, routeChapterId: number | null): Promise<void> {
    left = false
    bookId.value = book
    lastChangeAt.value = now()
    startActivity()
    await loadStructure()
    if (left) return
    const chapters = allChapters(structure.value)
    if (routeChapterId !== null && chapters.some((c) => c.id === routeChapterId)) await openChapter(routeChapterId)
    else if (chapters.length > 0) await openChapter(chapters[0].id)
    else if (routeChapterId !== null) options.onOpenChapterChanged?.(null)
  }

  /**
   * The route moved to another book while the page stays: the open chapter is saved first (its text would
   * otherwise only survive in the stash), then tabs and chapter are dropped and the new structure loads.
   * A chapter the new route names is opened; no other chapter is opened by itself.
   */
  async function changeBook(book: number, routeChapterId: number | null): Promise<void> {
    flushStash()
    const seq = ++openSeq
    await settleOpenChapter()
    if (seq !== openSeq) return
    tabs.value = []
    clearOpenChapter(false)
    structure.value = null
    bookId.value = book
    await loadStructure()
    if (seq !== openSeq) return
    if (routeChapterId !== null && allChapters(structure.value).some((c) => c.id === routeChapterId)) {
      await openChapter(routeChapterId)
    }
  }

  /** Leaving the page: timers stop; unsaved changes are saved silently in the background. */
  function leave(): void {
    flushStash()
    if (activityTimer !== null) clearInterval(activityTimer)
    activityTimer = null
    clearAutosave()
    clearShownTimer()
    clearSavedIdle()
    left = true
    openSeq++
    const saveIfDirty = () => {
      if (status.value === 'dirty') void save('silent', false)
    }
    if (running) void running.then(saveIfDirty)
    else saveIfDirty()
  }

  // ----- chapter target -----------------------------------------------------------------------------------

  /** Saves the chapter's own character target; resolves true on success. */
  async function saveTarget(value: unknown): Promise<boolean> {
    const id = openChapterId.value
    if (id === null) return false
    const target = clampTarget(value)
    try {
      await services.updateChapter(id, { target_words: target })
    } catch (err) {
      toast.error(`保存失败：${errorText(err)}`)
      return false
    }
    if (openChapterId.value === id) chapterTarget.value = target
    toast.success('已更新本章目标')
    return true
  }

  return {
    // state
    bookId,
    structure,
    openChapterId,
    openEntry,
    title,
    text,
    baseVersion,
    chapterTarget,
    tabs,
    status,
    statusText,
    lastChangeAt,
    chapterCount,
    shownCount,
    visitCount,
    activeSeconds,
    idleSeconds,
    aiContext,
    mascot,
    // operations
    enter,
    changeBook,
    leave,
    openChapter,
    closeTab,
    dropTab,
    clearEditor,
    reloadStructure,
    onTextInput,
    commitTitle,
    appendText,
    save,
    saveTarget,
    flushStash,
    /** A save (with its conflict handling) is in progress. */
    isSaving: () => running !== null,
  }
}

export type ChapterSession = ReturnType<typeof createChapterSession>
