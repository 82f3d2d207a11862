import { afterEach, describe, expect, it, vi } from 'vitest'
import type { NotebookNote } from '@/api/notebooks'
import { NoteSaver, noteTitle, relativeCoarse, relativeFine, safeFileName, savedStatus, shortPath, trashCountdownText, trashDaysLeft, type NoteSnapshot } from './notebookFormat'

const NOW = Date.parse('2026-05-20T12:00:00Z')
const ago = (ms: number) => new Date(NOW - ms).toISOString()
const MIN = 60_000
const HOUR = 60 * MIN
const DAY = 24 * HOUR

describe('relative times', () => {
  it.each([
    [ago(10_000), '0 小时前', '刚刚'],
    [ago(5 * MIN), '0 小时前', '5 分钟前'],
    [ago(3 * HOUR + 5 * MIN), '3 小时前', '3 小时前'],
    [ago(2 * DAY + HOUR), '2 天前', '2 天前'],
    [ago(29 * DAY), '29 天前', '29 天前'],
  ])('%s → %s / %s', (at, coarse, fine) => {
    expect(relativeCoarse(at, NOW)).toBe(coarse)
    expect(relativeFine(at, NOW)).toBe(fine)
  })

  it('shows the date from 30 days on, and nothing without a time', () => {
    expect(relativeFine(ago(31 * DAY), NOW)).toBe('2026年4月19日')
    expect(relativeCoarse(undefined, NOW)).toBe('')
  })
})

describe('trash countdown', () => {
  it.each([
    ['just deleted', ago(0), 15, '还剩 15 天自动清理'],
    ['14.2 days ago', ago(14.2 * DAY), 1, '还剩 1 天自动清理'],
    ['15.5 days ago', ago(15.5 * DAY), 0, '即将清理'],
    ['a missing time', undefined, 15, '还剩 15 天自动清理'],
  ])('%s', (_label, deletedAt, days, text) => {
    expect(trashDaysLeft(deletedAt, NOW)).toBe(days)
    expect(trashCountdownText(trashDaysLeft(deletedAt, NOW))).toBe(text)
  })

  it('lists an empty title as "（无标题）"', () => {
    expect(noteTitle('')).toBe('（无标题）')
    expect(noteTitle('雨夜')).toBe('雨夜')
  })
})

describe('NoteSaver', () => {
  afterEach(() => vi.useRealTimers())

  function setup() {
    let open: NoteSnapshot | null = { id: 1, title: 'A', content_html: '<p>a</p>' }
    const saved: [number, string][] = []
    const sent: NoteSnapshot[] = []
    const releases: (() => void)[] = []
    const saver = new NoteSaver({
      snapshot: () => open,
      save: (snap) =>
        new Promise<NotebookNote>((resolve) => {
          sent.push(snap)
          releases.push(() => resolve({ id: snap.id, notebook_id: 1, title: snap.title, words_count: 1 }))
        }),
      onSaved: (id, note) => saved.push([id, note.title]),
      onError: () => {},
    })
    return { saver, saved, sent, releases, setOpen: (s: NoteSnapshot | null) => (open = s) }
  }

  it('saves one second after the last change', async () => {
    vi.useFakeTimers()
    const { saver, sent } = setup()
    saver.touch()
    vi.advanceTimersByTime(900)
    saver.touch()
    vi.advanceTimersByTime(999)
    expect(sent).toEqual([])
    vi.advanceTimersByTime(1)
    await Promise.resolve()
    expect(sent.map((s) => s.title)).toEqual(['A'])
  })

  it('runs one save at a time and applies each answer to the note it saved', async () => {
    const { saver, saved, sent, releases, setOpen } = setup()
    const first = saver.flush()
    // The writer switches to note B while A's save is still running, and B is saved too.
    setOpen({ id: 2, title: 'B', content_html: '' })
    const second = saver.flush()
    await Promise.resolve()
    expect(sent.map((s) => s.id)).toEqual([1])
    releases[0]()
    await first
    await vi.waitFor(() => expect(sent.map((s) => s.id)).toEqual([1, 2]))
    releases[1]()
    expect(await second).toBe(true)
    expect(saved).toEqual([
      [1, 'A'],
      [2, 'B'],
    ])
  })

  it('reports a failed save so the caller can stay on the note', async () => {
    const errors: number[] = []
    const saver = new NoteSaver({
      snapshot: () => ({ id: 7, title: '', content_html: '' }),
      save: () => Promise.reject(new Error('down')),
      onSaved: () => {},
      onError: (id) => errors.push(id),
    })
    expect(await saver.flush()).toBe(false)
    expect(errors).toEqual([7])
    // A failure does not block the next save.
    expect(await saver.flush()).toBe(false)
    expect(errors).toEqual([7, 7])
  })

  it('counts a refused save as unsaved until a save succeeds or the writer gives the edits up', async () => {
    let refuse = true
    const saver = new NoteSaver({
      snapshot: () => ({ id: 7, title: '', content_html: '' }),
      save: async () => {
        if (refuse) throw new Error('refused')
        return { id: 7, notebook_id: 1, title: '', words_count: 0, updated_at: '' }
      },
      onSaved: () => {},
      onError: () => {},
    })
    expect(saver.unsaved).toBe(false)
    await saver.flush()
    expect([saver.pending, saver.unsaved]).toEqual([false, true])
    refuse = false
    await saver.flush()
    expect(saver.unsaved).toBe(false)
    refuse = true
    await saver.flush()
    saver.discard()
    expect(saver.unsaved).toBe(false)
  })
})

describe('file names and paths', () => {
  it.each([
    ['第一章: 雨/夜', '第一章_ 雨_夜'],
    ['a\\b*c?d"e<f>g|h', 'a_b_c_d_e_f_g_h'],
  ])('%s → %s', (title, name) => {
    expect(safeFileName(title)).toBe(name)
  })

  it('shortens a long path to "…" and its last 58 characters', () => {
    const long = '/home/writer/' + '文'.repeat(60) + '.txt'
    expect(shortPath(long)).toBe('…' + Array.from(long).slice(-58).join(''))
    expect(shortPath('/tmp/a.txt')).toBe('/tmp/a.txt')
  })
})

describe('saved status', () => {
  it('shows hours and minutes on the 24-hour clock', () => {
    expect(savedStatus(new Date(2026, 0, 1, 13, 5, 59))).toBe('已保存 · 13:05')
    expect(savedStatus(new Date(2026, 0, 1, 9, 7))).toBe('已保存 · 09:07')
  })
})
