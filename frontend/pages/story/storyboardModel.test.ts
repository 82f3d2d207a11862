import { afterEach, describe, expect, it, vi } from 'vitest'
import type { Shot, Storyboard, StoryboardCharacter } from '@/api/storyboards'
import {
  announcements,
  badgeTooltip,
  composeLabel,
  formatDuration,
  frameState,
  isBusy,
  jobButtons,
  nextAction,
  Poller,
  quickFormPayload,
  showsBadge,
} from './storyboardModel'

function shot(over: Partial<Shot> = {}): Shot {
  return { id: 1, order_index: 0, duration_sec: 5, ...over }
}
function board(over: Partial<Storyboard> = {}): Storyboard {
  return { id: 1, status: 'images_ready', shots: [shot({ image_url: 'a.png' })], characters: [], ...over }
}

describe('busy', () => {
  it.each<[string, Partial<Storyboard>, boolean]>([
    ['idle', {}, false],
    ['pending', { status: 'pending' }, true],
    ['generating', { status: 'generating' }, true],
    ['rendering', { status: 'rendering' }, true],
    ['voices', { audio_status: 'rendering' }, true],
    ['composing', { compose_status: 'rendering' }, true],
    ['checking', { consistency_status: 'auditing' }, true],
    ['one clip', { shots: [shot({ image_url: 'a', video_status: 'rendering' })] }, true],
    ['failed clip', { shots: [shot({ image_url: 'a', video_status: 'failed' })] }, false],
  ])('%s', (_, over, busy) => expect(isBusy(board(over))).toBe(busy))
})

describe('announcements', () => {
  const two = [shot({ image_url: 'a' }), shot({ id: 2 }), shot({ id: 3 })]
  it.each<[string, Partial<Storyboard>, Partial<Storyboard>, string[]]>([
    ['shots written', { status: 'generating' }, { status: 'shots_ready', shots: [shot(), shot()] }, ['success:分镜完成，共 2 个镜头']],
    ['all drawn', { status: 'rendering' }, {}, ['success:全部镜头出图完成']],
    ['k=2 failed', { status: 'rendering' }, { shots: two }, ['warning:出图完成，2 个镜头失败，可点「补出缺图」']],
    ['images_ready without drawing before', { status: 'images_ready' }, {}, []],
    [
      'k=2 with the quota spent',
      { status: 'rendering' },
      { shots: two, images_error: '今日出图额度已用完，明天再来吧' },
      ['warning:出图完成，2 个镜头没有出图：今日出图额度已用完，明天再来吧'],
    ],
    ['voices', { audio_status: 'rendering' }, { audio_status: 'done' }, ['success:配音完成，点台词/旁白旁的播放按钮试听']],
    [
      'voices, one failed',
      { audio_status: 'rendering' },
      {
        audio_status: 'done',
        shots: [
          shot({ narration: '风', narration_audio_url: 'n.wav', dialogue: '嗯', dialogue_audio_status: 'failed' }),
        ],
      },
      ['warning:配音完成，1 条失败，可点「生成配音」重试'],
    ],
    [
      'voices, all failed',
      { audio_status: 'rendering' },
      {
        audio_status: 'done',
        shots: [
          shot({ narration: '风', narration_audio_status: 'failed', dialogue: '嗯', dialogue_audio_status: 'failed' }),
          shot({ id: 2, narration: '雨', narration_audio_status: 'failed' }),
        ],
      },
      ['error:配音失败：3 条台词/旁白都没有生成，可点「生成配音」重试'],
    ],
    ['film', { compose_status: 'rendering' }, { compose_status: 'done' }, ['success:漫剧成片合成完成，页面顶部可播放和下载']],
    ['film failed', { compose_status: 'rendering' }, { compose_status: 'failed' }, ['error:成片合成失败，可点「合成漫剧」重试']],
    [
      'check p only',
      { consistency_status: 'auditing' },
      { consistency_status: 'done', shots: [shot({ image_url: 'a', audit_status: 'pass' })] },
      ['success:一致性审计完成：1 个一致'],
    ],
    [
      'check p r f',
      { consistency_status: 'auditing' },
      {
        consistency_status: 'done',
        shots: [
          shot({ image_url: 'a', audit_status: 'pass' }),
          shot({ image_url: 'a', audit_status: 'repaired' }),
          shot({ image_url: 'a', audit_status: 'fail' }),
          shot({ image_url: 'a', audit_status: 'fail' }),
        ],
      },
      ['success:一致性审计完成：1 个一致，自动修复 1 个，2 个需人工处理（见红色角标）'],
    ],
    ['nothing while still busy', { audio_status: 'rendering' }, { audio_status: 'done', compose_status: 'rendering' }, []],
  ])('%s', (_, prev, next, expected) => {
    const got = announcements(board(prev), board(next)).map((a) => `${a.kind}:${a.text}`)
    expect(got).toEqual(expected)
  })
  it('the check toast stays 8 s', () => {
    const [a] = announcements(board({ consistency_status: 'auditing' }), board({ consistency_status: 'done' }))
    expect(a?.duration).toBe(8000)
  })
})

describe('duration', () => {
  it.each([
    [59, '59 秒'],
    [60, '1 分 0 秒'],
    [61, '1 分 1 秒'],
    [125, '2 分 5 秒'],
  ])('%i', (n, text) => expect(formatDuration(n)).toBe(text))
})

describe('composing pill', () => {
  it.each<[string, number | null | undefined, string]>([
    ['no report yet', undefined, '合成中'],
    ['a null report', null, '合成中'],
    ['the start', 0, '合成中 0%'],
    ['part way, whole percent', 37.8, '合成中 37%'],
    ['out of range is held to 0 to 100', 140, '合成中 100%'],
    ['not a number', Number.NaN, '合成中'],
  ])('%s', (_label, progress, text) => expect(composeLabel({ compose_progress: progress })).toBe(text))
})

describe('job buttons', () => {
  it.each<[string, Partial<Storyboard>, { images: string | null; compose: string | null; voices: boolean; audit: boolean }]>([
    ['no pictures', { status: 'shots_ready', shots: [shot(), shot({ dialogue: '嗯' })] }, { images: '生成分镜图', compose: null, voices: true, audit: false }],
    ['k = 2 after drawing', { shots: [shot({ image_url: 'a' }), shot(), shot()] }, { images: '补出缺图（2）', compose: '合成漫剧', voices: false, audit: true }],
    ['while drawing', { status: 'rendering', shots: [shot({ image_url: 'a' }), shot()] }, { images: null, compose: '合成漫剧', voices: false, audit: true }],
    ['with a film', { output_video_url: 'f.mp4' }, { images: null, compose: '重新合成', voices: false, audit: true }],
    ['voices done', { shots: [shot({ image_url: 'a', narration: '风', narration_audio_url: 'n.wav' })] }, { images: null, compose: '合成漫剧', voices: false, audit: true }],
    [
      'failed voices are offered again',
      { shots: [shot({ image_url: 'a', narration: '风', narration_audio_status: 'failed' })] },
      { images: null, compose: '合成漫剧', voices: true, audit: true },
    ],
    ['voices running', { audio_status: 'rendering', shots: [shot({ image_url: 'a', narration: '风' })] }, { images: null, compose: '合成漫剧', voices: false, audit: true }],
    ['composing', { compose_status: 'rendering', consistency_status: 'auditing' }, { images: null, compose: null, voices: false, audit: false }],
  ])('%s', (_, over, want) => {
    const b = jobButtons(board(over))
    expect(b.images.show ? b.images.label : null).toBe(want.images)
    expect(b.compose.show ? b.compose.label : null).toBe(want.compose)
    expect(b.voices.show).toBe(want.voices)
    expect(b.audit.show).toBe(want.audit)
  })
  it('counts dialogue and narration separately in the voices tooltip', () => {
    const b = jobButtons(board({ shots: [shot({ dialogue: '走', narration: '风' }), shot({ narration: '雪', narration_audio_url: 'x' })] }))
    expect(b.voices.tooltip).toBe('给 2 条台词/旁白配音（旁白男声 · 台词女声）')
  })
})

describe('frame', () => {
  it.each<[string, Partial<Shot>, string, string]>([
    ['clip wins over picture', { video_url: 'v', image_url: 'a', status: 'failed' }, 'rendering', 'video'],
    ['picture, clip being made', { image_url: 'a', video_status: 'rendering' }, 'images_ready', 'image:rendering'],
    ['picture after a failed clip', { image_url: 'a', video_status: 'failed' }, 'images_ready', 'image:retry'],
    ['picture', { image_url: 'a' }, 'images_ready', 'image:animate'],
    ['drawing', { status: 'rendering' }, 'rendering', 'drawing'],
    ['failed drawing', { status: 'failed' }, 'rendering', 'failed'],
    ['queued', { status: 'queued' }, 'rendering', 'queued'],
    ['waiting', {}, 'shots_ready', 'waiting'],
  ])('%s', (_, over, status, want) => {
    const f = frameState(shot(over), status)
    expect(f.kind === 'image' ? `image:${f.clip}` : f.kind).toBe(want)
  })
})

describe('check badge', () => {
  it.each<[string, Partial<Shot>, string]>([
    ['no report', { audit_status: 'auditing' }, '一致性审计'],
    ['repaired with issues', { audit_status: 'repaired', audit_report: { verdicts: [{ issues: ['发色'] }, { issues: ['衣服'] }] } }, '已自动修复：发色；衣服'],
    ['repaired without issues', { audit_status: 'repaired', audit_report: { verdicts: [] } }, '已自动修复：服饰/发型偏差'],
    [
      'fail with recheck',
      { audit_status: 'fail', audit_report: { verdicts: [{ issues: ['x'] }], recheck: { 林远: ['缺少立绘', '缺少三视图'], 少女: ['缺少档案'] } } },
      '自动修复未通过，建议手动重抽：林远: 缺少立绘、缺少三视图；少女: 缺少档案',
    ],
    ['fail without recheck', { audit_status: 'fail', audit_report: { verdicts: [{ issues: ['a', 'b'] }] } }, '自动修复未通过，建议手动重抽：a；b'],
    ['pass', { audit_status: 'pass', audit_report: { verdicts: [{ issues: [] }] } }, '服装/发型/配饰与设定一致'],
  ])('%s', (_, over, text) => expect(badgeTooltip(shot(over))).toBe(text))
  it('skipped shows no badge', () => {
    expect(showsBadge(shot({ audit_status: 'skipped' }))).toBe(false)
    expect(showsBadge(shot({ audit_status: 'pass' }))).toBe(true)
    expect(showsBadge(shot())).toBe(false)
  })
})

describe('characters', () => {
  const c = (over: Partial<StoryboardCharacter>): StoryboardCharacter => ({
    name: '林远',
    setting_id: 3,
    has_face: false,
    has_turnaround: false,
    shot_count: 1,
    ...over,
  })
  it.each<[string, Partial<StoryboardCharacter>, string | undefined, string]>([
    ['no setting', { setting_id: null }, undefined, 'none'],
    ['setting only', {}, undefined, 'portrait'],
    ['portrait', { has_face: true }, undefined, 'turnaround'],
    ['ready', { has_face: true, has_turnaround: true }, undefined, 'done'],
    ['running job', {}, '立绘生成中…15-30 秒', 'running'],
  ])('%s', (_, over, running, kind) => expect(nextAction(c(over), running).kind).toBe(kind))

  it.each([
    [
      'rename adds the storyboard name as alias; 未知 sends no gender; empties left out; create adds type and importance',
      { name: ' 高逸明 ', gender: '未知' as const, aliases: ['阿明'], appearance: ' ', summary: '' },
      '主角',
      true,
      { name: '高逸明', aliases: ['阿明', '主角'], meta: {}, type: 'character', importance: 3 },
    ],
    [
      'same name, gender and appearance kept',
      { name: '林远', gender: '男' as const, aliases: [], appearance: '黑发', summary: ' 少年 ' },
      '林远',
      false,
      { name: '林远', aliases: [], summary: '少年', meta: { 外貌: '黑发', 性别: '男' } },
    ],
    [
      'alias already there',
      { name: '高逸明', gender: '女' as const, aliases: ['主角'], appearance: '', summary: '' },
      '主角',
      false,
      { name: '高逸明', aliases: ['主角'], meta: { 性别: '女' } },
    ],
  ])('%s', (_, form, sbName, creating, want) => expect(quickFormPayload(form, sbName, creating)).toEqual(want))
})

describe('polling', () => {
  afterEach(() => vi.useRealTimers())
  it('a replaced loop ignores its late answer and ticks never overlap', async () => {
    vi.useFakeTimers()
    const poller = new Poller<string>(3000)
    const seen: string[] = []
    let release: (v: string) => void = () => {}
    let calls = 0
    poller.start(
      () => {
        calls++
        return new Promise<string>((r) => (release = r))
      },
      (v) => {
        seen.push(v)
        return false
      },
    )
    await vi.advanceTimersByTimeAsync(3000)
    expect(calls).toBe(1)
    // Still waiting: no second tick starts.
    await vi.advanceTimersByTimeAsync(9000)
    expect(calls).toBe(1)
    const late = release
    poller.start(
      async () => 'new',
      (v) => {
        seen.push(v)
        return true
      },
    )
    late('old')
    await vi.advanceTimersByTimeAsync(3000)
    expect(seen).toEqual(['new'])
    await vi.advanceTimersByTimeAsync(9000)
    expect(seen).toEqual(['new'])
    poller.stop()
  })
  it('a failed poll is ignored and polling goes on', async () => {
    vi.useFakeTimers()
    const poller = new Poller<number>(3000)
    let n = 0
    const seen: number[] = []
    poller.start(
      async () => {
        n++
        if (n === 1) throw new Error('x')
        return n
      },
      (v) => {
        seen.push(v)
        return v >= 3
      },
    )
    await vi.advanceTimersByTimeAsync(12000)
    expect(seen).toEqual([2, 3])
  })
})
