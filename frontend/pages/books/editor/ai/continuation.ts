// Streamed continuation at the end of the open chapter. Each run carries a token: pieces, the end toast and the
// failure toast of a run count only while that run is still the current one, so an interrupted (or abandoned)
// request never inserts anything later, and starting a new run right away inserts only the new run's text.
import { ref } from 'vue'
import type { continueChapterStream } from '@/api/chapterAi'
import { errorText } from '@/core/http'

export const CONTINUE_LENGTH = 200
export const MIN_CONTEXT_CHARS = 20

export interface ContinuationSurface {
  focusEnd(): void
  insertAtCursor(text: string): unknown
}

export interface ContinuationDeps {
  continueStream: typeof continueChapterStream
  chapterId(): number | null
  /** The AI context: the last 1,500 characters of the text. */
  context(): string
  surface(): ContinuationSurface | null
  toast: { success(t: string): unknown; info(t: string): unknown; warning(t: string): unknown; error(t: string): unknown }
}

/** Unicode code points, as writers count characters. */
export function codePoints(text: string): number {
  return Array.from(text).length
}

export function createContinuation(deps: ContinuationDeps) {
  const running = ref(false)
  const count = ref(0)
  let token = 0
  let controller: AbortController | null = null

  async function start(): Promise<void> {
    const chapterId = deps.chapterId()
    if (chapterId === null) {
      deps.toast.warning('请先打开一章')
      return
    }
    if (running.value) return
    const context = deps.context()
    if (codePoints(context) < MIN_CONTEXT_CHARS) {
      deps.toast.warning('当前章节内容太少，先写几句让 AI 有上下文')
      return
    }
    const surface = deps.surface()
    if (!surface) return
    surface.focusEnd()
    const run = ++token
    const ctrl = new AbortController()
    controller = ctrl
    running.value = true
    count.value = 0
    const live = () => run === token && running.value
    try {
      await deps.continueStream(
        chapterId,
        context,
        CONTINUE_LENGTH,
        (piece) => {
          if (!live()) return
          const s = deps.surface()
          if (!s) return
          s.insertAtCursor(piece)
          count.value += codePoints(piece)
        },
        { signal: ctrl.signal },
      )
      if (!live()) return
      deps.toast.success(`续写完成（${count.value} 字）`)
    } catch (err) {
      if (!live()) return
      deps.toast.error(`AI 续写失败：${errorText(err)}`)
    } finally {
      if (run === token) {
        running.value = false
        controller = null
      }
    }
  }

  function stop(): boolean {
    if (!running.value) return false
    token++
    running.value = false
    controller?.abort()
    controller = null
    return true
  }

  /** "中断 (Esc)": cancels the request and reports how much arrived. */
  function interrupt(): boolean {
    const n = count.value
    if (!stop()) return false
    deps.toast.info(`已中断（已生成 ${n} 字）`)
    return true
  }

  /** Another chapter, another book or leaving the page: the run ends without a word. */
  function cancelSilently(): void {
    stop()
  }

  return { running, count, start, interrupt, cancelSilently }
}

export type Continuation = ReturnType<typeof createContinuation>
