import { describe, expect, it, vi } from 'vitest'
import { createContinuation, type ContinuationDeps } from './continuation'

/** A stream the test drives by hand; it ignores the abort signal, like a body that still delivers late bytes. */
function fakeStream() {
  const runs: { onPiece: (p: string) => void; resolve: () => void; reject: (e: unknown) => void; body: unknown[] }[] = []
  const fn = vi.fn(
    (chapterId: number, cursor: string, length: number, onPiece: (p: string) => void) =>
      new Promise<void>((resolve, reject) => {
        runs.push({ onPiece, resolve, reject, body: [chapterId, cursor, length] })
      }),
  )
  return { fn, runs }
}

function setup(context = '沈砚推开门，雨还在下。他看见院子里站着一个人，撑着一把伞。', chapterId: number | null = 3) {
  const stream = fakeStream()
  const inserted: string[] = []
  const toasts: string[] = []
  const toast = {
    success: (t: string) => toasts.push(`success:${t}`),
    info: (t: string) => toasts.push(`info:${t}`),
    warning: (t: string) => toasts.push(`warning:${t}`),
    error: (t: string) => toasts.push(`error:${t}`),
  }
  const focusEnd = vi.fn()
  const deps: ContinuationDeps = {
    continueStream: stream.fn as unknown as ContinuationDeps['continueStream'],
    chapterId: () => chapterId,
    context: () => context,
    surface: () => ({ focusEnd, insertAtCursor: (t: string) => inserted.push(t) }),
    toast,
  }
  return { c: createContinuation(deps), stream, inserted, toasts, focusEnd }
}

const tick = () => new Promise((r) => setTimeout(r, 0))

describe('continuation', () => {
  it.each([
    ['no open chapter', '足够长的上下文足够长的上下文足够长的上下文', null, 'warning:请先打开一章'],
    ['19 characters of context', '一二三四五六七八九十一二三四五六七八九', 3, 'warning:当前章节内容太少，先写几句让 AI 有上下文'],
  ])('refuses with %s', async (_label, context, chapter, toast) => {
    const { c, stream, toasts } = setup(context, chapter)
    await c.start()
    expect(stream.fn).not.toHaveBeenCalled()
    expect(toasts).toEqual([toast])
  })

  it('starts at 20 characters, moves to the end, inserts pieces and reports the count', async () => {
    const { c, stream, inserted, toasts, focusEnd } = setup('一二三四五六七八九十一二三四五六七八九十')
    const done = c.start()
    expect(focusEnd).toHaveBeenCalled()
    expect(c.running.value).toBe(true)
    expect(stream.runs[0].body).toEqual([3, '一二三四五六七八九十一二三四五六七八九十', 200])
    stream.runs[0].onPiece('雨停了，')
    stream.runs[0].onPiece('𠀋天亮')
    expect(c.count.value).toBe(7) // code points, the astral character counts once
    void c.start() // already running: nothing
    expect(stream.fn).toHaveBeenCalledTimes(1)
    stream.runs[0].resolve()
    await done
    expect(inserted).toEqual(['雨停了，', '𠀋天亮'])
    expect(toasts).toEqual(['success:续写完成（7 字）'])
    expect(c.running.value).toBe(false)
  })

  it('reports a failure with its text', async () => {
    const { c, stream, toasts } = setup()
    const done = c.start()
    stream.runs[0].reject(new Error('SSE HTTP 500'))
    await done
    expect(toasts).toEqual(['error:AI 续写失败：服务暂时出错（500），请稍后再试'])
  })

  it('interrupted after 30 characters: the count is shown, late pieces and the end are dropped, a new run inserts only its own text', async () => {
    const { c, stream, inserted, toasts } = setup()
    const first = c.start()
    stream.runs[0].onPiece('一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十')
    expect(c.interrupt()).toBe(true)
    expect(toasts).toEqual(['info:已中断（已生成 30 字）'])
    const second = c.start()
    expect(stream.fn).toHaveBeenCalledTimes(2)
    stream.runs[0].onPiece('旧的')
    stream.runs[0].resolve()
    await first
    stream.runs[1].onPiece('新的')
    stream.runs[1].resolve()
    await second
    expect(inserted.slice(1)).toEqual(['新的'])
    expect(toasts).toEqual(['info:已中断（已生成 30 字）', 'success:续写完成（2 字）'])
  })

  it('aborts the request and, on a chapter switch, says nothing', async () => {
    const { c, stream, toasts } = setup()
    const run = c.start()
    const signal = (stream.fn.mock.calls[0] as unknown[])[4] as { signal: AbortSignal }
    c.cancelSilently()
    expect(signal.signal.aborted).toBe(true)
    stream.runs[0].reject(new DOMException('aborted', 'AbortError'))
    await run
    await tick()
    expect(toasts).toEqual([])
    expect(c.running.value).toBe(false)
    expect(c.interrupt()).toBe(false)
  })
})
