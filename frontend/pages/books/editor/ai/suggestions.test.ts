import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { Editor } from '@tiptap/core'
import type { ChapterSuggestion } from '@/api/chapterAi'
import { surfaceExtensions } from '@/shared/editor/extensions'
import { createScanScheduler, groupSuggestions, markOccurrences } from './suggestions'

beforeAll(() => {
  const empty = () => Object.assign([] as unknown as DOMRectList, { item: () => null })
  Range.prototype.getClientRects ??= empty
  Range.prototype.getBoundingClientRect ??= () => new DOMRect()
})

let nextId = 1
function s(name: string, settingId: number | null, extra: Partial<ChapterSuggestion> = {}): ChapterSuggestion {
  return {
    id: nextId++,
    setting_id: settingId,
    setting_name: settingId ? `设定${settingId}` : name,
    setting_type: 'character',
    suggested_name: name,
    is_new: settingId === null,
    context_snippet: '',
    source: 'match',
    ...extra,
  }
}

describe('groupSuggestions', () => {
  it.each([
    ['same name, one with a setting and one without: two groups, the setting first', [s('老板', null), s('老板', 3)], [['3', '老板', 1], ['new:老板', '老板', 1]]],
    ['larger groups first within each kind', [s('陆远', 1), s('阿远', 1), s('阿远', 1), s('王五', null), s('老板', null), s('老板', null)], [['1', '阿远', 2], ['1', '陆远', 1], ['new:老板', '老板', 2], ['new:王五', '王五', 1]]],
    ['ties keep first appearance', [s('乙', 2), s('甲', 1), s('丙', null), s('丁', null)], [['2', '乙', 1], ['1', '甲', 1], ['new:丙', '丙', 1], ['new:丁', '丁', 1]]],
  ])('%s', (_label, items, expected) => {
    const groups = groupSuggestions(items)
    expect(groups.map((g) => [g.key.split('\u0000')[0], g.name, g.items.length])).toEqual(expected)
  })
})

describe('markOccurrences', () => {
  let editor: Editor | null = null
  afterEach(() => {
    editor?.destroy()
    editor = null
  })
  function make(html: string) {
    editor = new Editor({ extensions: surfaceExtensions(), content: html })
    return editor
  }

  it('marks occurrences in order, skipping existing references, with no space added', () => {
    const e = make(
      '<p><setting-ref data-id="7" data-type="character" data-name="陆远">陆远</setting-ref>说，陆远来了。</p><p>陆远走了。</p>',
    )
    const onUpdate = vi.fn()
    e.on('update', onUpdate)
    expect(markOccurrences(e, '陆远', 2, { id: 7, type: 'character', name: '陆远' })).toBe(2)
    const html = e.getHTML()
    expect(html.match(/<setting-ref/g)?.length).toBe(3)
    expect(e.state.doc.textContent).toBe('陆远说，陆远来了。陆远走了。')
    expect(onUpdate).toHaveBeenCalled() // an ordinary change of the surface
  })

  it('counts only what it finds: a name gone from the text marks nothing', () => {
    const e = make('<p>沈砚来了。</p>')
    expect(markOccurrences(e, '陆远', 3, { id: 7, type: 'character', name: '陆远' })).toBe(0)
    expect(markOccurrences(e, '沈砚', 3, { id: 8, type: 'character', name: '沈砚' })).toBe(1)
    expect(e.getHTML()).toContain('data-id="8"')
  })
})

describe('scan scheduler', () => {
  afterEach(() => vi.useRealTimers())

  function setup() {
    vi.useFakeTimers()
    let length = 100
    let lastChange = Date.now()
    const runScan = vi.fn()
    const sched = createScanScheduler({
      textLength: () => length,
      lastChangeAt: () => lastChange,
      now: () => Date.now(),
      runScan,
    })
    sched.chapterOpened(100)
    return {
      sched,
      runScan,
      write: (n: number) => {
        length += n
        lastChange = Date.now()
      },
    }
  }

  it('499 new characters never schedule a scan; 500 do, and it runs after 60 s of quiet', () => {
    const { sched, runScan, write } = setup()
    write(499)
    sched.afterSave()
    expect(sched.pending()).toBe(false)
    write(1)
    sched.afterSave()
    expect(sched.pending()).toBe(true)
    vi.advanceTimersByTime(59_999)
    expect(runScan).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1)
    expect(runScan).toHaveBeenCalledTimes(1)
  })

  it('a keystroke 30 s later makes the timer skip', () => {
    const { sched, runScan, write } = setup()
    write(600)
    sched.afterSave()
    vi.advanceTimersByTime(30_000)
    write(0) // a keystroke that changes nothing in length still counts as a change
    vi.advanceTimersByTime(30_000)
    expect(runScan).not.toHaveBeenCalled()
    expect(sched.pending()).toBe(false)
  })

  it('opening a chapter cancels a pending scan and takes its length as the baseline', () => {
    const { sched, runScan, write } = setup()
    write(600)
    sched.afterSave()
    sched.chapterOpened(5000)
    vi.advanceTimersByTime(120_000)
    expect(runScan).not.toHaveBeenCalled()
    expect(sched.baseline()).toBe(5000)
  })
})
