import { describe, expect, it } from 'vitest'
import { reactive } from 'vue'
import {
  beatSavePayload,
  deliveryOf,
  draftedBeat,
  followingType,
  jumpTargets,
  newBeat,
  sameTarget,
  starOption,
  typeChange,
  withDelivery,
  workingBeatsOf,
  type WorkingBeat,
} from './scriptBeats'

function beat(fields: Partial<WorkingBeat>): WorkingBeat {
  return { ...newBeat('narration'), ...fields }
}

describe('new beats and type changes', () => {
  it('a new beat has no id, empty text and payload, and 旁白 as speaker unless it is a line', () => {
    expect(newBeat('line')).toMatchObject({ id: null, speaker_name: '', text: '', payload: {} })
    expect(newBeat('marker').speaker_name).toBe('旁白')
    expect(newBeat('note').key).not.toBe(newBeat('note').key)
  })

  it('takes stored beats from the reactive record of the page as plain copies', () => {
    const record = reactive({ beats: [{ id: 4, beat_type: 'choice' as const, payload: { options: [{ text: 'A', next: 'end' }] } }] })
    const [working] = workingBeatsOf(record.beats)
    expect(working).toMatchObject({ id: 4, text: '', speaker_name: null, payload: { options: [{ text: 'A', next: 'end' }] } })
    working.payload.options![0].text = 'B'
    expect(record.beats[0].payload.options[0].text).toBe('A')
  })

  it('an empty scene opens with one narration beat', () => {
    const beats = workingBeatsOf([])
    expect(beats).toHaveLength(1)
    expect(beats[0].beat_type).toBe('narration')
  })

  it.each([
    ['line', { speaker_name: '旁白' }, 'line', { speaker_name: '' }],
    ['line', { speaker_name: '林夏' }, 'narration', {}],
    ['narration', { speaker_name: '' }, 'marker', { speaker_name: '旁白' }],
    ['narration', { speaker_name: '旁白' }, 'choice', { payload: { options: [{ text: '', next: 'end' }] } }],
  ] as const)('%s → %s', (_from, fields, to, expected) => {
    const change = typeChange(beat(fields as Partial<WorkingBeat>), to)
    expect(change).toEqual({ beat_type: to, ...expected })
  })

  it('a choice that has options keeps them', () => {
    const options = [{ text: 'A', next: 3 }]
    expect(typeChange(beat({ payload: { options } }), 'choice').payload).toBeUndefined()
  })

  it('Enter after a line makes a line, after anything else narration', () => {
    expect(followingType(beat({ beat_type: 'line' }))).toBe('line')
    expect(followingType(beat({ beat_type: 'marker' }))).toBe('narration')
  })
})

describe('save payload and drafted beats', () => {
  it('sends null for a missing id and speaker, empty text and payload when absent', () => {
    const b = { key: 1, id: null, beat_type: 'line', speaker_setting_id: null, speaker_name: null } as unknown as WorkingBeat
    expect(beatSavePayload(b)).toEqual({
      id: null,
      beat_type: 'line',
      speaker_setting_id: null,
      speaker_name: null,
      text: '',
      payload: {},
    })
  })

  it('a drafted beat takes the defaults for what the AI left out', () => {
    expect(draftedBeat({})).toMatchObject({ id: null, beat_type: 'narration', speaker_name: '旁白', text: '' })
    expect(draftedBeat({ beat_type: 'line', speaker_name: '林夏', text: '嗯' })).toMatchObject({
      beat_type: 'line',
      speaker_name: '林夏',
    })
  })
})

describe('jump targets', () => {
  it('lists stored narration, line and choice beats, numbered among themselves, text cut to 12', () => {
    const targets = jumpTargets([
      beat({ id: 10, text: '一二三四五六七八九十壹贰叁' }),
      beat({ id: null, text: '未保存' }),
      beat({ id: 11, beat_type: 'note', text: '备注' }),
      beat({ id: 12, beat_type: 'choice', text: '' }),
      beat({ id: 13, beat_type: 'line', text: '你好' }),
    ])
    expect(targets).toEqual([
      { value: '10', label: '1. 一二三四五六七八九十壹贰' },
      { value: '12', label: '2. （空）' },
      { value: '13', label: '3. 你好' },
    ])
  })

  it('compares targets as strings', () => {
    expect(sameTarget(12, '12')).toBe(true)
    expect(sameTarget('end', 'end')).toBe(true)
    expect(sameTarget(undefined, 'undefined')).toBe(false)
  })
})

describe('delivery', () => {
  it.each([
    [{ os: true, vo: true }, 'os'],
    [{ vo: true, tone: '冷' }, 'vo'],
    [{ tone: '冷静陈述' }, 'tone'],
    [{ tone: '' }, 'normal'],
    [{}, 'normal'],
  ])('%j shows %s', (payload, shown) => {
    expect(deliveryOf(payload)).toBe(shown)
  })

  it('choosing one clears the other two and keeps other keys', () => {
    expect(withDelivery({ os: true, tone: 'x', effects: { day: 1 } }, 'vo')).toEqual({ vo: true, effects: { day: 1 } })
    expect(withDelivery({ vo: true }, 'tone', '冷静')).toEqual({ tone: '冷静' })
    expect(withDelivery({ os: true }, 'normal')).toEqual({})
  })

  it('starring option B unstars A', () => {
    const options = starOption(
      [
        { text: 'A', next: 'end', starred: true },
        { text: 'B', next: 'end' },
      ],
      1,
    )
    expect(options.map((o) => o.starred)).toEqual([false, true])
  })
})

describe('working copies of reactive beats', () => {
  it('copies the payload of a beat held in reactive state, detached from it', async () => {
    const { reactive } = await import('vue')
    const { workingBeat } = await import('./scriptBeats')
    const scene = reactive({ beats: [{ id: 3, beat_type: 'choice' as const, text: '', payload: { options: [{ text: 'A', next: 'end' }] } }] })
    const copy = workingBeat(scene.beats[0])
    expect(copy.payload).toEqual({ options: [{ text: 'A', next: 'end' }] })
    copy.payload.options![0].text = 'B'
    expect(scene.beats[0].payload.options[0].text).toBe('A')
  })
})
