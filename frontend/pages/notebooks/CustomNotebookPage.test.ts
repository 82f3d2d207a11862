import { afterEach, describe, expect, it } from 'vitest'
import { defineComponent, h } from 'vue'
import { flushPromises, mount } from '@vue/test-utils'
import { createMemoryHistory, createRouter, RouterView } from 'vue-router'
import { delay, http, HttpResponse } from 'msw'
import { createPinia, setActivePinia } from 'pinia'
import { useMockService } from '@/test/msw'
import CustomNotebookPage from './CustomNotebookPage.vue'

const server = useMockService()
afterEach(() => {
  document.body.innerHTML = ''
})

// The writing surface stands in as a text area: these tests are about when and where notes are saved.
const Surface = defineComponent({
  props: { modelValue: { type: String, default: '' } },
  emits: ['update:modelValue'],
  setup(props, { emit }) {
    return () =>
      h('textarea', {
        class: 'md',
        value: props.modelValue,
        onInput: (e: Event) => emit('update:modelValue', (e.target as HTMLTextAreaElement).value),
      })
  },
})

const notes = {
  1: { id: 1, notebook_id: 9, title: '甲', content_html: '<p>一</p>', words_count: 1, updated_at: '2026-01-01T00:00:00Z' },
  2: { id: 2, notebook_id: 9, title: '乙', content_html: '<p>二</p>', words_count: 1, updated_at: '2026-01-01T00:00:00Z' },
} as Record<number, { id: number; notebook_id: number; title: string; content_html: string; words_count: number; updated_at: string }>

function serve(saves: { id: number; title: string; html: string }[], slowId: number) {
  server.use(
    http.get('*/api/mobile/custom-notebooks/9/notes', () =>
      HttpResponse.json({ data: { notebook: { id: 9, name: '灵感簿' }, items: [notes[1], notes[2]] } }),
    ),
    http.get('*/api/mobile/custom-notebooks/notes/:id', ({ params }) => HttpResponse.json({ data: { note: notes[Number(params.id)] } })),
    http.patch('*/api/mobile/custom-notebooks/notes/:id', async ({ params, request }) => {
      const id = Number(params.id)
      const body = (await request.json()) as { title: string; content_html: string }
      saves.push({ id, title: body.title, html: body.content_html })
      if (id === slowId) await delay(400)
      return HttpResponse.json({
        data: { note: { ...notes[id], title: body.title, content_html: body.content_html, words_count: body.content_html.length } },
      })
    }),
  )
}

async function mountPage() {
  setActivePinia(createPinia())
  const blank = { render: () => null }
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/custom-notebook/:id', name: 'customNotebook', component: CustomNotebookPage, props: true },
      { path: '/trash', name: 'trash', component: blank },
    ],
  })
  await router.push('/custom-notebook/9')
  // Inside a router view, as in the app, so the page's leave guards take part in navigation.
  const wrapper = mount(RouterView, {
    global: { plugins: [router], stubs: { MarkdownEditor: Surface } },
    attachTo: document.body,
  })
  await flushPromises()
  return { wrapper, router }
}

const row = (id: number) => document.body.querySelector<HTMLElement>(`.note-row[data-id="${id}"]`)!

async function until(probe: () => boolean) {
  for (let i = 0; i < 200 && !probe(); i++) {
    await flushPromises()
    await new Promise((r) => setTimeout(r, 10))
  }
  expect(probe()).toBe(true)
}

/** The app's own question, once it is drawn. */
async function dialogShown(): Promise<HTMLElement> {
  await until(() => document.body.querySelector('.n-dialog') !== null)
  return document.body.querySelector<HTMLElement>('.n-dialog')!
}

async function answer(dialog: HTMLElement, label: string) {
  const button = [...dialog.querySelectorAll('button')].find((b) => b.textContent?.trim() === label)
  if (!button) throw new Error(`no button ${label} in ${dialog.textContent}`)
  button.click()
  await until(() => !document.body.contains(dialog) || !dialog.isConnected || document.body.querySelector('.n-dialog') !== dialog)
}

describe('CustomNotebookPage saving', () => {
  it('a slow save of one note, then a switch, applies each answer to its own row and saves before switching', async () => {
    const saves: { id: number; title: string; html: string }[] = []
    serve(saves, 1)
    const { wrapper } = await mountPage()
    expect(row(1).classList.contains('active')).toBe(true)

    await wrapper.find('textarea.md').setValue('一二三四五')
    // The one-second timer starts the slow save of note 1; the writer switches to note 2 while it runs.
    await new Promise((r) => setTimeout(r, 1100))
    expect(saves.map((s) => s.id)).toEqual([1])
    row(2).click()
    await new Promise((r) => setTimeout(r, 1200))
    await flushPromises()

    // Note 1 was saved again (the switch saves the open note first) and only then note 2 opened.
    expect(saves.map((s) => s.id)).toEqual([1, 1])
    expect(saves.every((s) => s.html.includes('一二三四五'))).toBe(true)
    expect(row(2).classList.contains('active')).toBe(true)
    expect((wrapper.find('textarea.md').element as HTMLTextAreaElement).value).toBe('二')
    // Note 1's row carries its saved count; note 2's row is untouched.
    expect(row(1).querySelector('.row-meta')?.textContent).toMatch(/^\d+ 字/)
    expect(row(1).querySelector('.row-meta')?.textContent).not.toMatch(/^1 字/)
    expect(row(2).querySelector('.row-meta')?.textContent).toMatch(/^1 字/)
    wrapper.unmount()
  })

  it('stays on the note when its save fails, unless the writer gives the edits up when asked', async () => {
    const saves: { id: number; title: string; html: string }[] = []
    serve(saves, 0)
    server.use(http.patch('*/api/mobile/custom-notebooks/notes/1', () => HttpResponse.json({ message: '服务器开小差' }, { status: 500 })))
    const { wrapper } = await mountPage()
    await wrapper.find('textarea.md').setValue('未保存的字')
    row(2).click()
    const asked = await dialogShown()
    expect(asked.textContent).toContain('笔记未能保存')
    expect(asked.textContent).toContain('服务器开小差。离开后，这篇笔记未保存的修改将丢失。')
    expect(row(1).classList.contains('active')).toBe(true)
    expect(document.body.querySelector('.status')?.textContent).toBe('保存失败：服务器开小差')
    await answer(asked, '留下修改')
    expect(row(1).classList.contains('active')).toBe(true)
    expect((wrapper.find('textarea.md').element as HTMLTextAreaElement).value).toBe('未保存的字')

    row(2).click()
    await answer(await dialogShown(), '放弃修改并离开')
    await until(() => row(2).classList.contains('active'))
    expect((wrapper.find('textarea.md').element as HTMLTextAreaElement).value).toBe('二')
    wrapper.unmount()
  })

  it('asks before leaving the page over a refused save, and leaves once the writer gives the edits up', async () => {
    const saves: { id: number; title: string; html: string }[] = []
    serve(saves, 0)
    server.use(
      http.patch('*/api/mobile/custom-notebooks/notes/1', () => HttpResponse.json({ message: '笔记内容过长（最多 200 万字）' }, { status: 422 })),
    )
    const { wrapper, router } = await mountPage()
    await wrapper.find('textarea.md').setValue('很长的字')
    await until(() => document.body.querySelector('.status')?.textContent === '保存失败：笔记内容过长（最多 200 万字）')

    // The timer's save was refused: leaving still asks (the edit is not pending any more, but it is not saved).
    const leaving = router.push('/trash')
    await answer(await dialogShown(), '留下修改')
    await leaving
    expect(router.currentRoute.value.path).toBe('/custom-notebook/9')

    const again = router.push('/trash')
    await answer(await dialogShown(), '放弃修改并离开')
    await again
    expect(router.currentRoute.value.path).toBe('/trash')
    wrapper.unmount()
  })

  it.each([
    ['in a browser, closing over a refused save asks', false, true],
    ['in the desktop host (English system box) it does not', true, false],
  ])('%s', async (_name, inHost, asks) => {
    const saves: { id: number; title: string; html: string }[] = []
    serve(saves, 0)
    server.use(http.patch('*/api/mobile/custom-notebooks/notes/1', () => HttpResponse.json({ message: '坏了' }, { status: 500 })))
    if (inHost) (window as { inkdenHost?: unknown }).inkdenHost = { invoke: async () => null }
    try {
      const { wrapper } = await mountPage()
      await wrapper.find('textarea.md').setValue('没存上')
      await until(() => document.body.querySelector('.status')?.textContent === '保存失败：坏了')
      const closing = new Event('beforeunload', { cancelable: true })
      window.dispatchEvent(closing)
      expect(closing.defaultPrevented).toBe(asks)
      wrapper.unmount()
    } finally {
      delete (window as { inkdenHost?: unknown }).inkdenHost
    }
  })

  it('saves a pending edit when the page is left before the timer runs', async () => {
    const saves: { id: number; title: string; html: string }[] = []
    serve(saves, 0)
    const { wrapper } = await mountPage()
    await wrapper.find('.note-title input').setValue('改过的标题')
    wrapper.unmount()
    await new Promise((r) => setTimeout(r, 50))
    await flushPromises()
    expect(saves).toEqual([{ id: 1, title: '改过的标题', html: '<p>一</p>\n' }])
  })

  it('on closing the window sends the pending edit with keepalive, to the note being edited', async () => {
    const saves: { id: number; title: string; html: string }[] = []
    serve(saves, 0)
    const sent: { id: number; keepalive: boolean; html: string }[] = []
    server.use(
      http.patch('*/api/mobile/custom-notebooks/notes/:id', async ({ params, request }) => {
        const id = Number(params.id)
        const body = (await request.json()) as { title: string; content_html: string }
        sent.push({ id, keepalive: request.keepalive, html: body.content_html })
        return HttpResponse.json({ data: { note: { ...notes[id], ...body } } })
      }),
    )
    const { wrapper } = await mountPage()
    row(2).click()
    await flushPromises()
    await new Promise((r) => setTimeout(r, 50))
    expect(row(2).classList.contains('active')).toBe(true)
    expect(sent).toEqual([{ id: 1, keepalive: false, html: '<p>一</p>\n' }])

    // Nothing pending: closing sends nothing.
    window.dispatchEvent(new Event('beforeunload'))
    await flushPromises()
    expect(sent).toHaveLength(1)

    await wrapper.find('textarea.md').setValue('窗口关闭前的最后一句')
    window.dispatchEvent(new Event('beforeunload'))
    await new Promise((r) => setTimeout(r, 50))
    await flushPromises()
    expect(sent.slice(1)).toEqual([{ id: 2, keepalive: true, html: '<p>窗口关闭前的最后一句</p>\n' }])
    // The flush took the timer's place: no second save follows.
    await new Promise((r) => setTimeout(r, 1100))
    expect(sent).toHaveLength(2)
    wrapper.unmount()
  })
})
