import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  canSubmit,
  cutText,
  deadlineLabel,
  draftKey,
  parsePrompt,
  parseQuestionId,
  relativeTime,
  safeTitle,
  savedPathText,
  scoreCardState,
  shareButtonPosition,
  sharePassage,
  typeGlyph,
} from './practiceFormat'
import { createDraftSaver, draftSavedText } from './practiceDraft'

describe('parsePrompt', () => {
  it.each([
    [
      'object with scene and three words',
      '{"scene":"夜市","words":["灯笼","脚步","回声"]}',
      {
        kind: 'fields',
        rows: [
          { key: 'scene', label: '场景', value: { kind: 'text', text: '夜市' } },
          { key: 'words', label: '关键词', value: { kind: 'list', items: ['灯笼', '脚步', '回声'] } },
        ],
      },
    ],
    [
      'fenced json',
      '```JSON\n{"prompt":"门"}\n```',
      { kind: 'fields', rows: [{ key: 'prompt', label: '题目', value: { kind: 'text', text: '门' } }] },
    ],
    [
      'JSON string holding an object',
      '"{\\"topic\\":\\"一件小事\\"}"',
      { kind: 'fields', rows: [{ key: 'topic', label: '主题', value: { kind: 'text', text: '一件小事' } }] },
    ],
    ['array is a raw paragraph', ' ["a","b"] ', { kind: 'paragraph', text: ' ["a","b"] ' }],
    [
      'escape inside a broken object is repaired',
      '{"topic":"\\u6708\\u5149", bad}',
      { kind: 'paragraph', text: '{"topic":"月光", bad}' },
    ],
    ['escape in plain text', '写\\u6708光', { kind: 'paragraph', text: '写月光' }],
    ['empty', '   ', { kind: 'paragraph', text: '' }],
    [
      'unknown key shown as itself, scalars as text, null as nothing, objects as JSON',
      '{"mood":"静","n":3,"ok":true,"x":null,"o":{"a":1}}',
      {
        kind: 'fields',
        rows: [
          { key: 'mood', label: 'mood', value: { kind: 'text', text: '静' } },
          { key: 'n', label: 'n', value: { kind: 'text', text: '3' } },
          { key: 'ok', label: 'ok', value: { kind: 'text', text: 'true' } },
          { key: 'x', label: 'x', value: { kind: 'text', text: '' } },
          { key: 'o', label: 'o', value: { kind: 'text', text: '{"a":1}' } },
        ],
      },
    ],
  ])('%s', (_name, prompt, expected) => {
    expect(parsePrompt(prompt)).toEqual(expected)
  })

  it('decodes a literal escape of a CJK character in a field', () => {
    // JSON.parse decodes it; the literal text "\\u6708" stays escaped in JSON and is replaced on display.
    expect(parsePrompt('{"topic":"\\\\u6708"}')).toEqual({
      kind: 'fields',
      rows: [{ key: 'topic', label: '主题', value: { kind: 'text', text: '月' } }],
    })
  })
})

describe('times', () => {
  const now = Date.parse('2026-12-16T12:00:00Z')
  const ago = (ms: number) => new Date(now - ms).toISOString()
  it.each([
    [ago(10 * 60_000), '1 小时前'],
    [ago(23 * 3_600_000), '23 小时前'],
    [ago(3 * 86_400_000), '3 天前'],
  ])('relative %s → %s', (t, text) => {
    expect(relativeTime(t, now)).toBe(text)
  })
  it('31 days ago is the local date', () => {
    expect(relativeTime(ago(31 * 86_400_000), now)).toMatch(/^2026年11月1[45]日$/)
  })
  it.each([
    [-1, '已结束'],
    [5 * 3_600_000, '还剩 5 小时'],
    [36 * 3_600_000, '还剩 1 天'],
  ])('deadline in %d ms → %s', (r, text) => {
    expect(deadlineLabel(new Date(now + r).toISOString(), now)).toBe(text)
  })
})

describe('submit gate and route inputs', () => {
  it.each([
    ['题', '字'.repeat(29), false],
    ['题', '字'.repeat(30), true],
    ['题', ` ${'字 \u3000'.repeat(30)}\n`, true],
    ['题', `${'字\u3000'.repeat(29)}\u3000`, false],
    ['   ', '字'.repeat(30), false],
    ['\u3000', '字'.repeat(30), false],
  ])('title %j, body %j → %s', (title, body, ok) => {
    expect(canSubmit(title, body, false)).toBe(ok)
    expect(canSubmit(title, body, true)).toBe(false)
  })
  it.each([
    ['12', 12, 'practice-draft:7:12'],
    ['12a', undefined, 'practice-draft:7:na'],
    [undefined, undefined, 'practice-draft:7:na'],
    ['', undefined, 'practice-draft:7:na'],
    ['-3', undefined, 'practice-draft:7:na'],
  ])('question_id %j', (raw, id, key) => {
    expect(parseQuestionId(raw)).toBe(id)
    expect(draftKey(7, parseQuestionId(raw))).toBe(key)
  })
})

describe('type cards', () => {
  it.each([
    ['poem', '诗'],
    ['rewrite', '改'],
    ['unknown', '题'],
    [undefined, '题'],
    ['toString', '题'],
  ])('glyph of %s', (url, glyph) => {
    expect(typeGlyph(url)).toBe(glyph)
  })
  it('a 45-character description is cut on a recommendation, whole on the all-types card', () => {
    const d = '描'.repeat(45)
    expect(cutText(d, 40)).toBe(`${'描'.repeat(40)}…`)
    expect(cutText(d, 50)).toBe(d)
  })
})

describe('sharing texts', () => {
  it.each([
    ['a/b:c', 'a_b_c'],
    ['问?"<>|*\\', '问_______'],
    ['', '练笔'],
  ])('safe title of %j', (title, safe) => {
    expect(safeTitle(title)).toBe(safe)
  })
  it('an 80-character path shows "…" and its last 58 characters', () => {
    const path = `/home/writer/${'x'.repeat(80 - 13 - 4)}.png`
    expect(path).toHaveLength(80)
    expect(savedPathText(path)).toBe(`已保存到 …${path.slice(-58)}`)
    expect(savedPathText('/tmp/a.png')).toBe('已保存到 /tmp/a.png')
  })
  it.each([
    ['  abc  ', null],
    ['abcd', 'abcd'],
    ['字'.repeat(500), '字'.repeat(400)],
  ])('passage of %j', (sel, kept) => {
    expect(sharePassage(sel)).toBe(kept)
  })
  it.each([
    [{ left: 100, top: 200, width: 60 }, { x: 50, y: 160 }],
    [{ left: 0, top: 10, width: 20 }, { x: 8, y: 8 }],
  ])('button for %j', (rect, pos) => {
    expect(shareButtonPosition(rect)).toEqual(pos)
  })
})

describe('score card visibility', () => {
  it.each([
    [true, false, { showScoreCard: true, showGuidanceCard: true, badge: '扣 5 积分', canStartScore: true }],
    [true, true, { showScoreCard: true, showGuidanceCard: true, badge: '扣 5 积分', canStartScore: false }],
    [false, false, { showScoreCard: false, showGuidanceCard: false, badge: '作者已评分', canStartScore: false }],
    [false, true, { showScoreCard: true, showGuidanceCard: false, badge: '作者已评分', canStartScore: false }],
  ])('author %s, scored %s', (author, scored, state) => {
    expect(scoreCardState(author, scored)).toEqual(state)
  })
})

describe('draft saver', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    localStorage.clear()
  })
  afterEach(() => vi.useRealTimers())

  it('a burst of edits writes once, a second after the last, with the latest title', () => {
    const saved: Date[] = []
    const setItem = vi.spyOn(Storage.prototype, 'setItem')
    const saver = createDraftSaver({ key: 'practice-draft:7:na', onSaved: (at) => saved.push(at) })
    let text = { title: 'T', body: '' }
    for (let i = 0; i < 5; i++) {
      text = { title: 'T', body: `正文${i}` }
      saver.schedule(() => text)
      vi.advanceTimersByTime(900)
    }
    text = { title: '新标题', body: text.body }
    expect(localStorage.getItem('practice-draft:7:na')).toBeNull()
    vi.advanceTimersByTime(100)
    expect(setItem).toHaveBeenCalledTimes(1)
    expect(JSON.parse(localStorage.getItem('practice-draft:7:na')!)).toEqual({ title: '新标题', body: '正文4' })
    expect(saved).toHaveLength(1)
    expect(draftSavedText(saved[0])).toMatch(/^草稿已存 · \d\d:\d\d$/)
    expect(createDraftSaver({ key: 'practice-draft:7:na' }).restore()).toEqual({ title: '新标题', body: '正文4' })
    expect(createDraftSaver({ key: 'practice-draft:7:12' }).restore()).toBeNull()
    setItem.mockRestore()
  })

  it('leaving with an edit pending writes at once; a successful submission is never undone by a leave', () => {
    const saver = createDraftSaver({ key: 'k' })
    saver.schedule(() => ({ title: 'a', body: 'b' }))
    saver.flush()
    expect(JSON.parse(localStorage.getItem('k')!)).toEqual({ title: 'a', body: 'b' })
    saver.schedule(() => ({ title: 'a', body: 'bc' }))
    saver.discard()
    saver.flush()
    vi.advanceTimersByTime(5000)
    saver.schedule(() => ({ title: 'a', body: 'bcd' }))
    vi.advanceTimersByTime(5000)
    expect(localStorage.getItem('k')).toBeNull()
    expect(vi.getTimerCount()).toBe(0)
  })

  it('a draft that does not parse is ignored', () => {
    localStorage.setItem('k', '{oops')
    expect(createDraftSaver({ key: 'k' }).restore()).toBeNull()
  })
})
