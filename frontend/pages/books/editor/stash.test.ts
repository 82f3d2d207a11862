import { describe, expect, it } from 'vitest'
import { deleteStash, judgeStash, readStash, stashKey, stashPromptText, writeStash, type StoredStash } from './stash'
import { clampTarget, createActivityClock, createVisitCounter, followCount, mascotFigures, rebaseCount, tickActivity } from './counters'

const NOW = Date.parse('2024-05-01T12:00:00Z')
const iso = (msAgo: number) => new Date(NOW - msAgo).toISOString()
const stash = (fields: Partial<StoredStash>): StoredStash => ({
  title: '第一章',
  content: '本地的字',
  saved_remote_at: null,
  stashed_at: iso(30_000),
  ...fields,
})

describe('stash check', () => {
  const loaded = { name: '第一章', content: '云端的字', updated_at: iso(10 * 60_000) }

  it.each([
    ['no stash', null, loaded, { kind: 'none' }],
    // Saved elsewhere after the copy was written: the copy's text never reached the service, so it is still offered.
    ['written before the loaded version', stash({ stashed_at: iso(11 * 60_000) }), loaded, { kind: 'offer', minutes: 11, olderThanRemote: true }],
    ['written at the same moment as the loaded version', stash({ stashed_at: loaded.updated_at }), loaded, { kind: 'offer', olderThanRemote: true }],
    ['older than the loaded version and identical', stash({ stashed_at: iso(11 * 60_000), content: '云端的字' }), loaded, { kind: 'identical' }],
    ['identical title and text', stash({ content: '云端的字' }), loaded, { kind: 'identical' }],
    ['missing fields compare as empty text', stash({ title: undefined, content: undefined }), { updated_at: null }, { kind: 'identical' }],
    ['30 seconds old is announced as 1 minute', stash({}), loaded, { kind: 'offer', minutes: 1, olderThanRemote: false }],
    ['90 seconds old rounds to 2 minutes', stash({ stashed_at: iso(90_000) }), loaded, { kind: 'offer', minutes: 2 }],
    ['a different title alone is offered', stash({ title: '新标题', content: '云端的字' }), loaded, { kind: 'offer', minutes: 1 }],
    ['a missing updated_at counts as the epoch', stash({ stashed_at: iso(3 * 3600_000) }), { ...loaded, updated_at: undefined }, { kind: 'offer', minutes: 180 }],
    ['an unreadable stash time is offered, never dropped', stash({ stashed_at: 'garbage' }), loaded, { kind: 'offer', minutes: 1 }],
  ] as const)('%s', (_name, entry, chapter, expected) => {
    expect(judgeStash(entry as StoredStash | null, chapter, NOW)).toMatchObject(expected)
  })

  it('builds the restore prompt with the minutes and the overwrite note on its own line', () => {
    expect(stashPromptText(3)).toBe(
      '这一章在 3 分钟前有一份本地修改没成功上传到云端。要恢复吗？\n（恢复后保存即覆盖远端版本）',
    )
  })
})

describe('stash storage', () => {
  it('round-trips an entry under inkden_draft_{chapterId}', () => {
    expect(writeStash(7, { title: 't', content: '正文', savedRemoteAt: 'v1', at: NOW }, localStorage)).toBe(true)
    expect(JSON.parse(localStorage.getItem('inkden_draft_7')!)).toEqual({
      title: 't',
      content: '正文',
      saved_remote_at: 'v1',
      stashed_at: new Date(NOW).toISOString(),
    })
    expect(readStash(7, localStorage)).toMatchObject({ title: 't', content: '正文', saved_remote_at: 'v1' })
    deleteStash(7, localStorage)
    expect(readStash(7, localStorage)).toBeNull()
  })

  it.each([['not json {'], ['"a string"'], ['[1,2]'], ['{"stashed_at":"x"}'], ['null']])(
    'treats the unreadable entry %s as absent',
    (raw) => {
      localStorage.setItem(stashKey(3), raw)
      expect(readStash(3, localStorage)).toBeNull()
    },
  )

  it('ignores storage that refuses to read or write', () => {
    const broken = {
      getItem: () => {
        throw new Error('denied')
      },
      setItem: () => {
        throw new DOMException('full', 'QuotaExceededError')
      },
      removeItem: () => {
        throw new Error('denied')
      },
    } as unknown as Storage
    expect(writeStash(1, { title: '', content: 'x', savedRemoteAt: null, at: NOW }, broken)).toBe(false)
    expect(readStash(1, broken)).toBeNull()
    expect(() => deleteStash(1, broken)).not.toThrow()
  })
})

describe('visit counter', () => {
  it('adds growth only and never drops', () => {
    const c = createVisitCounter()
    rebaseCount(c, 100) // a chapter of 100 opened: adds nothing
    const seen: number[] = []
    for (const count of [110, 80, 85, 85, 200]) {
      followCount(c, count)
      seen.push(c.added)
    }
    expect(seen).toEqual([10, 10, 15, 15, 130])
    rebaseCount(c, 5000) // switching to a longer chapter adds nothing
    expect(c.added).toBe(130)
  })
})

describe('activity clock', () => {
  it('counts the first minute as writing, then idle time, keeping sub-second remainders', () => {
    const start = 1_000_000
    const clock = createActivityClock(start)
    const lastChange = start
    for (let t = start + 5000; t <= start + 70_000; t += 5000) tickActivity(clock, t, lastChange)
    // Ticks at 5..55 s are within a minute of the last change; 60, 65 and 70 s are not.
    expect(clock).toMatchObject({ activeSeconds: 55, idleSeconds: 15 })
    tickActivity(clock, start + 75_600, lastChange)
    tickActivity(clock, start + 80_400, start + 80_000)
    tickActivity(clock, start + 85_000, start + 80_000)
    // 75.6 s and 80.4 s each hand over 5 whole seconds; the 0.4 s left over makes the 85 s tick worth 5, not 4.
    expect(clock).toMatchObject({ activeSeconds: 65, idleSeconds: 20 })
  })

  it.each([
    [120, 60, 0, { wordsToday: 120, wordsPerMinute: 120, minutesIdle: 0 }],
    [10, 6, 0, { wordsToday: 10, wordsPerMinute: 0, minutesIdle: 0 }],
    [10, 7, 125, { wordsToday: 10, wordsPerMinute: 86, minutesIdle: 2 }],
  ])('mascot figures for %i added, %i s active, %i s idle', (added, active, idle, expected) => {
    expect(mascotFigures(added, active, idle)).toEqual(expected)
  })
})

describe('chapter target', () => {
  it.each([
    [3000, 3000],
    ['1500', 1500],
    [-5, 0],
    [250_000, 200_000],
    ['abc', 0],
    [NaN, 0],
    [null, 0],
    [1234.6, 1235],
  ])('%s is stored as %i', (input, expected) => {
    expect(clampTarget(input)).toBe(expected)
  })
})
