import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { http, HttpResponse } from 'msw'
import { useMockService } from '@/test/msw'
import { toast } from '@/core/feedback'
import BookWizard from './BookWizard.vue'
import { buildCreateRequest, emptyWizardForm } from './bookForms'

const server = useMockService()
afterEach(() => {
  document.body.innerHTML = ''
})

function buttonByText(text: string): HTMLButtonElement {
  const found = Array.from(document.body.querySelectorAll('button')).find((b) => b.textContent?.trim() === text)
  if (!found) throw new Error(`no button "${text}"`)
  return found as HTMLButtonElement
}

async function click(text: string) {
  buttonByText(text).click()
  await flushPromises()
}

async function typeName(value: string) {
  const input = document.body.querySelector<HTMLInputElement>('.name-input input')!
  input.value = value
  input.dispatchEvent(new Event('input'))
  await flushPromises()
}

function mountWizard() {
  return mount(BookWizard, { props: { show: true }, attachTo: document.body })
}

describe('BookWizard', () => {
  it('keeps 下一步 disabled while the name is blank', async () => {
    const wrapper = mountWizard()
    await flushPromises()
    expect(buttonByText('下一步').disabled).toBe(true)
    await typeName('   ')
    expect(buttonByText('下一步').disabled).toBe(true)
    await typeName(' 长安春雨 ')
    expect(buttonByText('下一步').disabled).toBe(false)
    wrapper.unmount()
  })

  it('sends only the filled fields and reports the new book', async () => {
    let body: Record<string, unknown> | null = null
    server.use(
      http.post('*/api/mobile/notebook/books', async ({ request }) => {
        body = (await request.json()) as Record<string, unknown>
        return HttpResponse.json({ data: { id: 7, name: '长安春雨' }, message: 'ok' })
      }),
    )
    const success = vi.spyOn(toast, 'success')
    const wrapper = mountWizard()
    await flushPromises()
    await typeName('  长安春雨 ')
    await click('下一步')
    await click('下一步')
    await click('下一步')
    expect(document.body.textContent).toContain('不设')
    expect(document.body.textContent).toContain('男频 · 未选')
    await click('立即创建')
    expect(body).toEqual({ name: '长安春雨', type: 1, station: 'desktop' })
    expect(success).toHaveBeenCalledWith('已创建《长安春雨》')
    expect(wrapper.emitted('created')?.[0]).toEqual([{ id: 7, name: '长安春雨' }])
    expect(wrapper.emitted('update:show')?.[0]).toEqual([false])
    wrapper.unmount()
  })

  it('refuses a sixth keyword and accepts another after one is removed', async () => {
    const warning = vi.spyOn(toast, 'warning')
    const wrapper = mountWizard()
    await flushPromises()
    await typeName('书')
    await click('下一步')
    for (const k of ['热血', '爽文', '逆袭', '系统', '重生']) await click(k)
    expect(document.body.textContent).toContain('5/5')
    await click('穿越')
    expect(warning).toHaveBeenCalledWith('最多 5 个关键词')
    expect(buttonByText('穿越').classList.contains('active')).toBe(false)
    await click('爽文')
    await click('穿越')
    expect(buttonByText('穿越').classList.contains('active')).toBe(true)
    expect(document.body.textContent).toContain('5/5')
    wrapper.unmount()
  })

  it('stays on the last step with the service message when creating fails', async () => {
    server.use(
      http.post('*/api/mobile/notebook/books', () => HttpResponse.json({ message: '书名重复' }, { status: 422 })),
    )
    const error = vi.spyOn(toast, 'error')
    const wrapper = mountWizard()
    await flushPromises()
    await typeName('书')
    await click('下一步')
    await click('下一步')
    await click('下一步')
    await click('立即创建')
    expect(error).toHaveBeenCalledWith('创建失败：书名重复')
    expect(buttonByText('立即创建')).toBeTruthy()
    expect(wrapper.emitted('created')).toBeUndefined()
    wrapper.unmount()
  })
})

describe('BookWizard reset', () => {
  it('starts over empty 300 ms after closing, not before', async () => {
    vi.useFakeTimers()
    try {
      const wrapper = mountWizard()
      await flushPromises()
      await typeName('旧书名')
      await click('下一步')
      await wrapper.setProps({ show: false })
      vi.advanceTimersByTime(299)
      await wrapper.setProps({ show: true })
      await flushPromises()
      expect(buttonByText('上一步')).toBeTruthy()
      await wrapper.setProps({ show: false })
      vi.advanceTimersByTime(300)
      await wrapper.setProps({ show: true })
      await flushPromises()
      expect(buttonByText('取消')).toBeTruthy()
      expect(document.body.querySelector<HTMLInputElement>('.name-input input')!.value).toBe('')
      wrapper.unmount()
    } finally {
      vi.useRealTimers()
    }
  })
})

describe('buildCreateRequest', () => {
  it('includes every filled field, trimmed', () => {
    const form = {
      ...emptyWizardForm(),
      name: ' 名 ',
      type: 2,
      categoryId: 16,
      keywords: ['热血'],
      targetWords: 300000,
      oneLiner: ' 一句 ',
      intro: ' 简介 ',
    }
    expect(buildCreateRequest(form)).toEqual({
      name: '名',
      type: 2,
      category_id: 16,
      keywords: ['热血'],
      target_words: 300000,
      one_liner: '一句',
      intro: '简介',
    })
  })

  it('leaves out blank pitch and synopsis', () => {
    expect(buildCreateRequest({ ...emptyWizardForm(), name: 'x', oneLiner: '  ', intro: '\n' })).toEqual({
      name: 'x',
      type: 1,
    })
  })
})
