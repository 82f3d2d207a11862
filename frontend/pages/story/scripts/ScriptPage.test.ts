import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createMemoryHistory, createRouter } from 'vue-router'
import { http, HttpResponse } from 'msw'
import { ok, useMockService } from '@/test/msw'
import ScriptPage from './ScriptPage.vue'

const server = useMockService()
afterEach(() => {
  document.body.innerHTML = ''
})

const script = {
  id: 3,
  title: '两场',
  script_type: 'game',
  book_id: null,
  acts: [
    {
      id: 1,
      title: '第 1 幕',
      scenes: [
        { id: 10, code: 'S0', title: '前场', beats: [{ id: 100, beat_type: 'narration', speaker_name: '旁白', text: '旧', payload: {} }] },
        { id: 11, code: 'S1', title: '后场', beats: [] },
      ],
    },
  ],
  clues: [],
  vars: [],
}

async function mountPage() {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [{ path: '/script/:bookId/:scriptId', component: ScriptPage, props: true }],
  })
  await router.push('/script/0/3')
  mount(ScriptPage, { props: { bookId: 0, scriptId: 3 }, global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
}

function typeInto(el: HTMLTextAreaElement, text: string) {
  el.value = text
  el.dispatchEvent(new Event('input'))
}

const texts = () => [...document.body.querySelectorAll<HTMLTextAreaElement>('[data-test="beat-text"]')].map((t) => t.value)
const sceneRow = (i: number) => document.body.querySelectorAll<HTMLElement>('[data-test="scene-row"]')[i]

describe('ScriptPage', () => {
  it('saves the beats of the scene being left before the next scene loads, and counts them in the tree', async () => {
    const order: string[] = []
    server.use(
      http.get('*/api/mobile/script/scripts/3', () => ok({ script: structuredClone(script) })),
      http.post('*/api/mobile/script/scenes/:id/beats/batch', async ({ request, params }) => {
        const body = (await request.json()) as { beats: { id: number | null }[] }
        order.push(`save ${params.id}`)
        return ok({ beats: body.beats.map((b, i) => ({ ...b, id: b.id ?? 200 + i })) })
      }),
    )
    await mountPage()
    expect(texts()).toEqual(['旧'])
    typeInto(document.body.querySelector('[data-test="beat-text"]')!, '新')
    document.body.querySelector<HTMLElement>('[data-test="new-beat"]')!.click()
    await flushPromises()
    sceneRow(1).click()
    await flushPromises()
    expect(order).toEqual(['save 10'])
    // The new scene opens on one empty narration beat; the tree counts the saved beats of the first.
    expect(texts()).toEqual([''])
    expect(sceneRow(0).querySelector('.count')?.textContent).toBe('2')
    expect(sceneRow(1).classList.contains('selected')).toBe(true)
  })

  it('stays on the scene with its working beats when the save before switching fails', async () => {
    server.use(
      http.get('*/api/mobile/script/scripts/3', () => ok({ script: structuredClone(script) })),
      http.post('*/api/mobile/script/scenes/:id/beats/batch', () => HttpResponse.json({ message: '坏了' }, { status: 500 })),
    )
    await mountPage()
    typeInto(document.body.querySelector('[data-test="beat-text"]')!, '没存上')
    sceneRow(1).click()
    await flushPromises()
    expect(sceneRow(0).classList.contains('selected')).toBe(true)
    expect(texts()).toEqual(['没存上'])
    expect(document.body.querySelector('[data-test="save-state"]')?.textContent?.trim()).toBe('待保存…')
    // The service named no beat: its message shows beside the save state.
    expect(document.body.querySelector('[data-test="save-error"]')?.textContent).toBe('坏了')
    // Closing the browser tab over the unsaved beats asks first.
    const closing = new Event('beforeunload', { cancelable: true })
    window.dispatchEvent(closing)
    expect(closing.defaultPrevented).toBe(true)
    buttonIn(await questionShown('本场的修改未能保存'), '留下修改').click()
    await waitUntil(() => ![...document.querySelectorAll('.n-dialog')].some((d) => d.textContent?.includes('坏了')))
    expect(sceneRow(0).classList.contains('selected')).toBe(true)
  })

  it('Enter in a middle beat puts the caret in the new empty beat, so the writing lands there', async () => {
    const stored: string[][] = []
    const three = structuredClone(script)
    three.acts[0].scenes[0].beats = ['甲', '乙', '丙'].map((text, i) => ({
      id: 100 + i,
      beat_type: 'narration',
      speaker_name: '旁白',
      text,
      payload: {},
    }))
    server.use(
      http.get('*/api/mobile/script/scripts/3', () => ok({ script: three })),
      http.post('*/api/mobile/script/scenes/:id/beats/batch', async ({ request }) => {
        const body = (await request.json()) as { beats: { id: number | null; text: string }[] }
        stored.push(body.beats.map((b) => b.text))
        return ok({ beats: body.beats.map((b, i) => ({ ...b, id: b.id ?? 300 + i })) })
      }),
    )
    await mountPage()
    // Each Enter in turn: first in 甲, then in the new beat, then in 乙 — the ref list grows out of order.
    for (const [at, typed] of [
      [0, '新'],
      [1, '又'],
      [3, '再'],
    ] as const) {
      const box = document.body.querySelectorAll<HTMLTextAreaElement>('[data-test="beat-text"]')[at]
      box.focus()
      box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }))
      await flushPromises()
      const focused = document.activeElement as HTMLTextAreaElement
      expect(focused.dataset.test).toBe('beat-text')
      typeInto(focused, typed)
      await flushPromises()
    }
    expect(texts()).toEqual(['甲', '新', '又', '乙', '再', '丙'])
    await waitUntil(() => stored.length > 0)
    expect(stored.at(-1)).toEqual(['甲', '新', '又', '乙', '再', '丙'])
  })

  it("shows a refusal on the beat the service names, and asks before the scene's unsaved beats are given up", async () => {
    const sent: unknown[] = []
    server.use(
      http.get('*/api/mobile/script/scripts/3', () => ok({ script: structuredClone(script) })),
      http.post('*/api/mobile/script/scenes/:id/beats/batch', async ({ request }) => {
        sent.push(await request.json())
        return HttpResponse.json({ message: '节拍文字最多 10000 个字', code: 'bad_text', index: 1 }, { status: 422 })
      }),
    )
    await mountPage()
    document.body.querySelector<HTMLElement>('[data-test="new-beat"]')!.click()
    await flushPromises()
    typeInto(document.body.querySelectorAll<HTMLTextAreaElement>('[data-test="beat-text"]')[1], '太长的一段')
    sceneRow(1).click()
    const asked = await questionShown('本场的修改未能保存')
    expect(asked.textContent).toContain('节拍文字最多 10000 个字。离开后，本场未保存的节拍修改将丢失。')
    const beats = document.body.querySelectorAll('[data-test="beat"]')
    expect(beats[0].querySelector('[data-test="beat-error"]')).toBeNull()
    expect(beats[1].querySelector('[data-test="beat-error"]')?.textContent).toBe('节拍文字最多 10000 个字')
    expect(beats[1].querySelector('[data-test="beat-text"]')?.getAttribute('maxlength')).toBe('10000')

    buttonIn(asked, '放弃修改并离开').click()
    await waitUntil(() => sceneRow(1).classList.contains('selected'))
    expect(texts()).toEqual([''])
    expect(document.body.querySelector('[data-test="beat-error"]')).toBeNull()
    expect(document.body.querySelector('[data-test="save-state"]')?.textContent?.trim()).toBe('')
    expect(sent).toHaveLength(1)
  })
})

async function waitUntil(probe: () => boolean) {
  for (let i = 0; i < 200 && !probe(); i++) {
    await flushPromises()
    await new Promise((r) => setTimeout(r, 10))
  }
  expect(probe()).toBe(true)
}

/** The app's question with this title, once it is drawn. */
async function questionShown(title: string): Promise<HTMLElement> {
  const find = () => [...document.querySelectorAll<HTMLElement>('.n-dialog')].find((d) => d.textContent?.includes(title))
  await waitUntil(() => find() !== undefined)
  return find()!
}

function buttonIn(el: HTMLElement, label: string): HTMLButtonElement {
  const b = [...el.querySelectorAll('button')].find((x) => x.textContent?.trim() === label)
  if (!b) throw new Error(`no button ${label} in ${el.textContent}`)
  return b
}
