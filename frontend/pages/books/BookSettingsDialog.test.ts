import { afterEach, describe, expect, it } from 'vitest'
import { delay } from 'msw'
import { flushPromises, mount } from '@vue/test-utils'
import { http, HttpResponse } from 'msw'
import { useMockService } from '@/test/msw'
import BookSettingsDialog from './BookSettingsDialog.vue'
import type { Book } from '@/api/books'

const server = useMockService()
afterEach(() => {
  document.body.innerHTML = ''
})

function activeChip(group: string): string | undefined {
  return document.body.querySelector(`.${group} .chip.active`)?.textContent?.trim()
}

describe('BookSettingsDialog', () => {
  it('fills the form from a book, reading a status sent as text and defaulting missing fields', async () => {
    const book = { id: 3, name: '书', serial_status: '1' } as unknown as Book
    const wrapper = mount(BookSettingsDialog, { props: { show: true, book }, attachTo: document.body })
    await flushPromises()
    expect(activeChip('status-chips')).toBe('已完结')
    expect(activeChip('channel-chips')).toBe('男频')
    expect(activeChip('genre-chips')).toBeUndefined()
    wrapper.unmount()
  })

  it('saves the details and reports the returned name', async () => {
    let body: unknown = null
    server.use(
      http.patch('*/api/mobile/notebook/books/3', async ({ request }) => {
        body = await request.json()
        return HttpResponse.json({ data: { id: 3, name: '新名' } })
      }),
    )
    const book: Book = { id: 3, name: ' 新名 ', type: 2, category_id: 5, target_words: 100000, serial_status: 2 }
    const wrapper = mount(BookSettingsDialog, { props: { show: true, book }, attachTo: document.body })
    await flushPromises()
    ;(document.body.querySelector('.save-btn') as HTMLButtonElement).click()
    await flushPromises()
    expect(body).toEqual({
      name: '新名',
      one_liner: '',
      intro: '',
      type: 2,
      category_id: 5,
      target_words: 100000,
      serial_status: 2,
    })
    expect(wrapper.emitted('updated')?.[0]).toEqual([{ id: 3, name: '新名' }])
    expect(wrapper.emitted('update:show')?.[0]).toEqual([false])
    wrapper.unmount()
  })

  it('cannot be closed while an AI cover is being generated', async () => {
    let release!: () => void
    const gate = new Promise<void>((r) => (release = r))
    server.use(
      http.post('*/api/mobile/notebook/books/3/cover/generate', async ({ request }) => {
        expect(await request.json()).toEqual({ style: 'realistic', apply: false })
        await gate
        await delay(1)
        return HttpResponse.json({ data: { image_url: 'http://x/cover.png' } })
      }),
    )
    const wrapper = mount(BookSettingsDialog, { props: { show: true, book: { id: 3, name: '书' } }, attachTo: document.body })
    await flushPromises()
    const tab = Array.from(document.body.querySelectorAll('.n-tabs-tab')).find((t) => t.textContent?.includes('封面'))
    ;(tab as HTMLElement).click()
    await flushPromises()
    const button = (text: string) =>
      Array.from(document.body.querySelectorAll('button')).find((b) => b.textContent?.trim() === text) as HTMLButtonElement
    button('AI 生成').click()
    await flushPromises()
    expect(button('AI 出图中…')).toBeTruthy()
    expect(button('取消').disabled).toBe(true)
    expect(document.body.querySelector('.n-card-header__close')).toBeNull()
    button('取消').click()
    expect(wrapper.emitted('update:show')).toBeUndefined()
    release()
    await new Promise((r) => setTimeout(r, 20))
    await flushPromises()
    expect(document.body.querySelector<HTMLImageElement>('.preview img')?.src).toBe('http://x/cover.png')
    expect(button('取消').disabled).toBe(false)
    wrapper.unmount()
  })
})
