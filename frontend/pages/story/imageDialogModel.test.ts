import { describe, expect, it } from 'vitest'
import type { Setting } from '@/api/worldbuilding'
import { blockedWarning, knownAppearance, mainImage, portraitRequest, simpleFormFor, simpleKind, simpleRequest } from './imageDialogModel'

const setting = (meta: Record<string, unknown>, cover: string | null = null): Setting =>
  ({ id: 1, type: 'character', name: '林远', aliases: [], importance: 5, cover_url: cover, meta }) as Setting

describe('image dialogs', () => {
  it.each([
    ['face wins', setting({ face: 'f.png' }, 'c.png'), 'f.png'],
    ['cover otherwise', setting({}, 'c.png'), 'c.png'],
    ['none', setting({}), ''],
  ])('main image: %s', (_, s, want) => expect(mainImage(s)).toBe(want))

  it('known appearance keeps trimmed non-empty keys of the ten', () => {
    expect(knownAppearance(setting({ hair_color: ' 银白 ', outfit: ' ', 外貌: 'x', eye_color: '碧绿' }))).toEqual({
      hair_color: '银白',
      eye_color: '碧绿',
    })
  })

  it('a portrait asks for extraction and never applies the face', () => {
    expect(
      portraitRequest({ style: 'ink', pose: 'portrait_full', hint: '持剑', count: 1, details: { hair_color: ' 黑 ', outfit: '  ' } }),
    ).toEqual({
      style: 'ink',
      pose: 'portrait_full',
      user_hint: '持剑',
      count: 1,
      advanced: { hair_color: '黑' },
      auto_extract: true,
      apply_as_face: false,
    })
  })

  it('a simple picture has no pose and no extraction', () => {
    const form = simpleFormFor('faction')
    form.details.totem = '龙'
    expect(simpleRequest(form)).toEqual({ style: 'heraldic', user_hint: '', count: 1, advanced: { totem: '龙' }, apply_as_face: false })
  })

  it.each([
    ['item', 'game_asset', '物品图', 5],
    ['place', 'cinematic', '场景图', 7],
    ['world', 'epic', '世界观图', 5],
    ['faction', 'heraldic', '势力徽章', 5],
  ])('%s opens with its default style and details', (type, style, kind, keys) => {
    const form = simpleFormFor(type)
    expect(form.style).toBe(style)
    expect(Object.keys(form.details)).toHaveLength(keys)
    expect(simpleKind(type)).toBe(kind)
  })

  it.each([
    [0, 0, null],
    [2, 0, '生成的图均不符合平台规范，已全部屏蔽（未扣配额）'],
    [1, 2, '本次有 1 张图因不符合平台规范被屏蔽（未扣配额）'],
  ])('blocked %i received %i', (blocked, received, want) => expect(blockedWarning(blocked, received)).toBe(want))
})
