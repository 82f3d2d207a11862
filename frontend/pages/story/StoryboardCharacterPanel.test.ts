import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { http, HttpResponse } from 'msw'
import { ok, useMockService } from '@/test/msw'
import { toast } from '@/core/feedback'
import type { StoryboardCharacter } from '@/api/storyboards'
import type { Setting } from '@/api/worldbuilding'
import StoryboardCharacterPanel from './StoryboardCharacterPanel.vue'
import CharacterImageDialog from './CharacterImageDialog.vue'

const server = useMockService()
afterEach(() => {
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

const person = (name: string, over: Partial<StoryboardCharacter> = {}): StoryboardCharacter => ({
  name,
  setting_id: null,
  has_face: false,
  has_turnaround: false,
  shot_count: 2,
  ...over,
})

function mountPanel(characters: StoryboardCharacter[]) {
  return mount(StoryboardCharacterPanel, { props: { characters, bookId: 3, storyboardId: 9 }, attachTo: document.body })
}

async function settle() {
  for (let i = 0; i < 5; i++) await flushPromises()
}

describe('character panel', () => {
  it('turns a 422 from one-click settings into the quick form for the first name without a setting', async () => {
    const info = vi.spyOn(toast, 'info')
    server.use(
      http.post('*/api/mobile/manju/storyboards/9/setup-characters', () =>
        HttpResponse.json({ message: 'AI 提取不到这些人物，请手动创建' }, { status: 422 }),
      ),
    )
    const w = mountPanel([person('主角'), person('黑衣人')])
    await w.find('[data-testid="setup-all"]').trigger('click')
    await settle()
    expect(info).toHaveBeenCalledWith('AI 提取不到，转手动创建', { duration: 4000 })
    expect(document.body.textContent).toContain('快速创建人物档案')
    expect(document.body.textContent).toContain('AI 没能从正文提取到「主角」')
    w.unmount()
  })

  it('takes over the characters and opens the form for a name the service could not read', async () => {
    const success = vi.spyOn(toast, 'success')
    const info = vi.spyOn(toast, 'info')
    server.use(
      http.post('*/api/mobile/manju/storyboards/9/setup-characters', () =>
        ok({ characters: [person('林远', { setting_id: 4 }), person('少女')], created: ['林远'], not_found: ['少女'] }),
      ),
    )
    const w = mountPanel([person('林远'), person('少女')])
    await w.find('[data-testid="setup-all"]').trigger('click')
    await settle()
    expect(success).toHaveBeenCalledWith('已建档 1 个人物（含 AI 提取的外貌与性格简介）')
    expect(info).toHaveBeenCalledWith('「少女」AI 提取不到，请手动补全', { duration: 5000 })
    expect(w.emitted('update:characters')?.[0]?.[0]).toHaveLength(2)
    expect(document.body.textContent).toContain('AI 没能从正文提取到「少女」')
    w.unmount()
  })

  it.each([
    [
      'withheld by the content check',
      { image_urls: [], audit_blocked: 1 },
      'warning',
      '「林远」立绘未生成：生成的图均不符合平台规范，已全部屏蔽（未扣配额）',
    ],
    ['no picture at all', { image_urls: [], audit_blocked: 0 }, 'error', '「林远」立绘未生成：生成成功但没拿到图片，请重试'],
    ['drawn', { image_urls: ['http://x/f.png'], audit_blocked: 0 }, 'success', '「林远」立绘已生成'],
  ] as const)('reports a portrait %s as what happened', async (_, result, kind, text) => {
    const spies = { success: vi.spyOn(toast, 'success'), warning: vi.spyOn(toast, 'warning'), error: vi.spyOn(toast, 'error') }
    server.use(http.post('*/api/mobile/worldbuild/settings/4/generate-image', () => ok(result)))
    const w = mountPanel([person('林远', { setting_id: 4 })])
    await w.find('.char-next button').trigger('click')
    await settle()
    expect(spies[kind].mock.calls[0]?.[0]).toBe(text)
    for (const other of ['success', 'warning', 'error'] as const) if (other !== kind) expect(spies[other]).not.toHaveBeenCalled()
    // Only a drawn portrait changes the storyboard's characters.
    expect(w.emitted('reload')?.length ?? 0).toBe(kind === 'success' ? 1 : 0)
    w.unmount()
  })

  it('says a spent quota as a warning with the service text', async () => {
    const warning = vi.spyOn(toast, 'warning')
    server.use(
      http.post('*/api/mobile/worldbuild/settings/4/generate-image', () =>
        HttpResponse.json({ message: '今日出图额度已用完，明天再来吧' }, { status: 402 }),
      ),
    )
    const w = mountPanel([person('林远', { setting_id: 4 })])
    await w.find('.char-next button').trigger('click')
    await settle()
    expect(warning).toHaveBeenCalledWith('今日出图额度已用完，明天再来吧')
    w.unmount()
  })

  it('shows no portrait or sheet step for a character without a setting', () => {
    const w = mountPanel([person('少女'), person('林远', { setting_id: 4, has_face: true })])
    const rows = w.findAll('.char-row')
    expect(rows[0]!.text()).not.toMatch(/生成立绘|生成三视图/)
    expect(rows[1]!.text()).toContain('生成三视图')
    w.unmount()
  })
})

describe('portrait dialog failures', () => {
  const hero: Setting = { id: 5, type: 'character', name: '林远', aliases: [], importance: 5, meta: {} }
  it.each([
    [402, '积分不足：需要 10 积分，当前仅有 0 积分', 'warning'],
    [422, '画风不正确', 'error'],
  ] as const)('status %i (%s) picks its toast kind and stays in the dialog', async (status, message, kind) => {
    const spy = vi.spyOn(toast, kind)
    server.use(http.post('*/api/mobile/worldbuild/settings/5/generate-image', () => HttpResponse.json({ message }, { status })))
    const w = mount(CharacterImageDialog, { props: { show: true, setting: hero }, attachTo: document.body })
    await settle()
    ;(document.querySelector('[data-testid="generate"]') as HTMLButtonElement).click()
    await settle()
    expect(spy).toHaveBeenCalledWith(message)
    expect(document.querySelector('[data-testid="dialog-error"]')?.textContent).toBe(message)
    w.unmount()
  })

  it('keeps the sheet button disabled until there is a main image', async () => {
    const w = mount(CharacterImageDialog, { props: { show: true, setting: hero }, attachTo: document.body })
    await settle()
    expect((document.querySelector('[data-testid="make-turnaround"]') as HTMLButtonElement).disabled).toBe(true)
    await w.setProps({ show: false })
    await w.setProps({ show: true, setting: { ...hero, meta: { face: 'http://x/f.png' } } })
    await settle()
    expect((document.querySelector('[data-testid="make-turnaround"]') as HTMLButtonElement).disabled).toBe(false)
    w.unmount()
  })
})
