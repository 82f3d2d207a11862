import { describe, expect, it } from 'vitest'
import type { Setting } from '@/api/worldbuilding'
import { loadReference, referenceIcon, referencePopoverPosition } from './settingPopover'

const win = { width: 1280, height: 800 }

describe('reference popover placement', () => {
  it.each([
    ['under the cursor', { left: 300, bottom: 200 }, { x: 300, y: 208 }],
    ['kept 20 from the left edge', { left: 5, bottom: 200 }, { x: 20, y: 208 }],
    ['kept inside the right edge', { left: 1200, bottom: 200 }, { x: 900, y: 208 }],
    ['kept inside the bottom', { left: 300, bottom: 700 }, { x: 300, y: 400 }],
    ['centred near the top without a cursor', null, { x: 450, y: 120 }],
  ])('%s', (_label, cursor, expected) => {
    expect(referencePopoverPosition(cursor, win)).toEqual(expected)
  })
})

describe('loading a reference', () => {
  const setting = { id: 3, type: 'place', name: '青石镇', importance: 7 } as Setting
  const mentions = { items: [{ chapter_id: 1, chapter_name: '第一章', mentions_count: 2, snippets: ['…青石镇…'] }], total_chapters: 1, total_mentions: 2 }

  it('gives the setting and its mentions', async () => {
    expect(await loadReference({ getSetting: async () => setting, listSettingMentions: async () => mentions }, 3)).toEqual({ setting, mentions })
  })

  it('gives no setting for a deleted one and no mentions when they fail', async () => {
    const r = await loadReference({ getSetting: () => Promise.reject({ response: { status: 404 } }), listSettingMentions: () => Promise.reject(new Error('x')) }, 3)
    expect(r).toEqual({ setting: null, mentions: { items: [], total_chapters: 0, total_mentions: 0 } })
  })

  it.each([
    ['place', '📍'],
    ['timeline', '⏳'],
    ['unknown', '👤'],
  ])('icon of %s', (type, icon) => {
    expect(referenceIcon(type)).toBe(icon)
  })
})
