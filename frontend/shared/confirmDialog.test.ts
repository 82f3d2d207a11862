import { afterEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { confirmDialog, promptDialog } from './confirmDialog'

// The real themed dialogs, drawn by the UI kit into this document.
async function settle() {
  for (let i = 0; i < 5; i++) await nextTick()
  await new Promise((r) => setTimeout(r, 0))
}

function dialogs(): HTMLElement[] {
  return Array.from(document.querySelectorAll<HTMLElement>('.n-dialog'))
}

function buttonIn(el: HTMLElement, label: string): HTMLButtonElement {
  const b = Array.from(el.querySelectorAll('button')).find((x) => x.textContent?.trim() === label)
  if (!b) throw new Error(`no button ${label} in ${el.textContent}`)
  return b as HTMLButtonElement
}

afterEach(async () => {
  await settle()
})

describe('confirmDialog', () => {
  it.each([
    ['the positive button', '结束房间', true],
    ['the negative button', '取消', false],
  ])('draws a Chinese question and answers %s', async (_name, label, expected) => {
    const browser = vi.spyOn(window, 'confirm')
    const answer = confirmDialog({ title: '结束房间', content: '结束房间所有人都会被踢出，确认？', positiveText: '结束房间' })
    await settle()
    const el = dialogs().at(-1)!
    expect(el.querySelector('.n-dialog__title')?.textContent).toContain('结束房间')
    expect(el.querySelector('.n-dialog__content')?.textContent).toBe('结束房间所有人都会被踢出，确认？')
    buttonIn(el, label).click()
    expect(await answer).toBe(expected)
    expect(browser).not.toHaveBeenCalled()
  })

  it('closing with the × counts as no', async () => {
    const answer = confirmDialog({ title: '移到回收站？' })
    await settle()
    const el = dialogs().at(-1)!
    expect(buttonIn(el, '确定')).toBeTruthy()
    ;(el.querySelector('.n-dialog__close') as HTMLElement).click()
    expect(await answer).toBe(false)
  })
})

describe('promptDialog', () => {
  it('starts with the given value and answers the edited text, or null on cancel', async () => {
    const browser = vi.spyOn(window, 'prompt')
    const answer = promptDialog({ title: '编辑链接（清空可移除）', value: 'https://example.com' })
    await settle()
    let el = dialogs().at(-1)!
    const input = el.querySelector('input')!
    expect(input.value).toBe('https://example.com')
    input.value = 'inkden.cn'
    input.dispatchEvent(new Event('input'))
    await settle()
    buttonIn(el, '确定').click()
    expect(await answer).toBe('inkden.cn')

    const cancelled = promptDialog({ title: '链接地址（http(s)://）' })
    await settle()
    el = dialogs().at(-1)!
    buttonIn(el, '取消').click()
    expect(await cancelled).toBeNull()
    expect(browser).not.toHaveBeenCalled()
  })
})
