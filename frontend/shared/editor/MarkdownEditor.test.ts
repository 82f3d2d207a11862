import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import type { Editor } from '@tiptap/core'
import MarkdownEditor from './MarkdownEditor.vue'
import { editLinkWithPrompt, normalizeLinkAddress } from './links'
import { settingReferenceAt } from './settingReference'
import { FIRST_LINE_INDENT_KEY, firstLineIndent } from './viewOptions'

const worldbuilding = vi.hoisted(() => ({ listSettings: vi.fn() }))
vi.mock('@/api/worldbuilding', () => worldbuilding)
vi.mock('@/core/feedback', () => ({ toast: { warning: vi.fn(), error: vi.fn(), loading: vi.fn(() => ({ destroy() {} })) } }))

type Surface = InstanceType<typeof MarkdownEditor> & {
  getEditor(): Editor
  getMarkdown(): string
  textCount(): number
  insertText(t: string): boolean
  replaceSelection(t: string): boolean
  getContextBeforeCursor(n?: number): string
  getSelectionText(): string
  showAiDiff(from: number, to: number, text: string): void
  acceptAiDiff(): boolean
  rejectAiDiff(): void
  hasPendingAiDiff(): boolean
  insertSettingReference(ref: { id?: number | null; type?: string; name?: string; bookId?: number | null }): boolean
}

// jsdom has no layout; ProseMirror's scroll-into-view asks ranges for their rectangles.
beforeAll(() => {
  const empty = () => Object.assign([] as unknown as DOMRectList, { item: () => null })
  Range.prototype.getClientRects ??= empty
  Range.prototype.getBoundingClientRect ??= () => new DOMRect()
})

let wrapper: VueWrapper | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
})

function mountSurface(props: Record<string, unknown> = {}) {
  wrapper = mount(MarkdownEditor, { props, attachTo: document.body })
  const surface = wrapper.vm as unknown as Surface
  return { wrapper, surface, editor: surface.getEditor() }
}

function key(editor: Editor, name: string) {
  editor.view.dom.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true }))
}

describe('keeping text and document in step', () => {
  it('sends the new Markdown as the bound value and as "change" after an edit that changed it', async () => {
    const { wrapper, editor } = mountSurface({ modelValue: '# 第一章' })
    expect(wrapper.emitted('count')?.at(-1)).toEqual([4])
    editor.chain().focus('end').splitBlock().insertContent('他走了').run()
    expect(wrapper.emitted('update:modelValue')).toEqual([['# 第一章\n\n他走了']])
    expect(wrapper.emitted('change')).toEqual([['# 第一章\n\n他走了']])
    expect(wrapper.emitted('count')?.at(-1)).toEqual([7])
    // An empty paragraph changes the document but not the Markdown: nothing is sent.
    editor.chain().focus('end').splitBlock().run()
    expect(wrapper.emitted('update:modelValue')).toHaveLength(1)
  })

  it('replaces the document on a load from outside without sending anything or adding an undo step', async () => {
    const { wrapper, surface, editor } = mountSurface({ modelValue: '旧章节' })
    await wrapper.setProps({ modelValue: '## 新章节\n\n正文' })
    expect(surface.getMarkdown()).toBe('## 新章节\n\n正文')
    expect(wrapper.emitted('update:modelValue')).toBeUndefined()
    editor.commands.undo()
    expect(surface.getMarkdown()).toBe('## 新章节\n\n正文')
    await wrapper.setProps({ modelValue: '' })
    expect(editor.state.doc.textContent).toBe('')
    expect(wrapper.emitted('count')?.at(-1)).toEqual([0])
  })

  it('reports the selected text with blocks joined by a line feed', () => {
    const { wrapper, editor } = mountSurface({ modelValue: '甲乙\n\n丙丁' })
    editor.commands.setTextSelection({ from: 2, to: 6 })
    expect(wrapper.emitted('selection-change')?.at(-1)).toEqual(['乙\n丙'])
    editor.commands.setTextSelection(2)
    expect(wrapper.emitted('selection-change')?.at(-1)).toEqual([''])
  })

  it('reports a selection in its plain form: a line break is a line feed, a reference its name', () => {
    const ref = '<setting-ref data-id="3" data-type="place" data-name="青冥山">青冥山</setting-ref>'
    const { wrapper, editor } = mountSurface({ modelValue: `甲  \n乙${ref}` })
    editor.commands.selectAll()
    expect(wrapper.emitted('selection-change')?.at(-1)).toEqual(['甲\n乙青冥山'])
    expect((wrapper.vm as unknown as { getSelectionText(): string }).getSelectionText()).toBe('甲\n乙青冥山')
  })
})

describe('toolbar', () => {
  const titles = () => Array.from(document.querySelectorAll('.md-editor-tool')).map((b) => b.getAttribute('title')!.split(' ')[0])

  it.each([
    ['full', ['加粗', '斜体', '二级标题', '三级标题', '无序列表', '有序列表', '引用', '代码块', '插入链接', '插入图片', '插入表格', '水平分割线', '撤销', '重做', '段首空两格（只影响显示）']],
    ['novel', ['加粗', '斜体', '二级标题', '三级标题', '引用', '插入图片', '水平分割线', '撤销', '重做', '段首空两格（只影响显示）']],
  ])('%s mode shows its buttons in order', (mode, expected) => {
    mountSurface({ toolbarMode: mode })
    expect(titles()).toEqual(expected)
  })

  it('is hidden when asked', () => {
    mountSurface({ hideToolbar: true })
    expect(document.querySelector('.md-editor-toolbar')).toBeNull()
  })

  it('runs its commands and shows the active state', async () => {
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => setTimeout(() => cb(0), 0))
    const { surface, editor } = mountSurface({ modelValue: '标题' })
    editor.commands.setTextSelection(2)
    ;(document.querySelector('.md-tool-h2') as HTMLButtonElement).click()
    await new Promise((r) => setTimeout(r, 5))
    expect(surface.getMarkdown()).toBe('## 标题')
    expect(document.querySelector('.md-tool-h2')?.classList.contains('is-active')).toBe(true)
    expect((document.querySelector('.md-tool-undo') as HTMLButtonElement).disabled).toBe(false)
    ;(document.querySelector('.md-tool-table') as HTMLButtonElement).click()
    expect(surface.getMarkdown()).toContain('| --- | --- | --- |')
  })
})

describe('first-line indent', () => {
  const indented = () => document.querySelector('.md-editor')!.classList.contains('md-first-line-indent')

  it('is on by default, switches from the toolbar, is remembered and never touches the stored text', async () => {
    expect(firstLineIndent.value).toBe(true)
    const { wrapper, surface } = mountSurface({ modelValue: '第一段\n\n第二段' })
    expect(indented()).toBe(true)
    expect(document.querySelector('.md-tool-indent')?.classList.contains('is-active')).toBe(true)
    ;(document.querySelector('.md-tool-indent') as HTMLButtonElement).click()
    await wrapper.vm.$nextTick()
    expect(indented()).toBe(false)
    expect(document.querySelector('.md-tool-indent')?.classList.contains('is-active')).toBe(false)
    expect(localStorage.getItem(FIRST_LINE_INDENT_KEY)).toBe('0')
    expect(surface.getMarkdown()).toBe('第一段\n\n第二段')
    expect(wrapper.emitted('update:modelValue')).toBeUndefined()
    // A surface opened later (another chapter, a note) shows the same choice.
    wrapper.unmount()
    mountSurface({ modelValue: '别处' })
    expect(indented()).toBe(false)
    firstLineIndent.value = true
  })
})

describe('page operations', () => {
  it('inserts plain text with paragraphs and replaces the selection', () => {
    const { surface, editor } = mountSurface({ modelValue: '开头' })
    editor.commands.focus('end')
    surface.insertText('。\n\n第二段**不是粗体**\n')
    surface.insertText('第三段')
    expect(surface.getMarkdown()).toBe('开头。\n\n第二段\\*\\*不是粗体\\*\\*\n\n第三段')
    editor.commands.setTextSelection({ from: 1, to: 3 })
    surface.replaceSelection('起首')
    expect(surface.getMarkdown().startsWith('起首。')).toBe(true)
    expect(surface.insertText('')).toBe(false)
  })

  it('cuts the context before the cursor to its last n characters', () => {
    const { surface, editor } = mountSurface({ modelValue: '一二三四五\n\n六七八九十' })
    editor.commands.focus('end')
    expect(surface.getContextBeforeCursor(4)).toBe('七八九十')
    expect(surface.getContextBeforeCursor(6)).toBe('\n六七八九十')
    expect(surface.getContextBeforeCursor()).toBe('一二三四五\n六七八九十')
  })

  it('shows, maps and accepts an AI diff as plain text', () => {
    const { surface, editor } = mountSurface({ modelValue: '他慢慢走了。' })
    expect(surface.acceptAiDiff()).toBe(false)
    surface.showAiDiff(2, 4, '飞快地')
    expect(surface.hasPendingAiDiff()).toBe(true)
    const old = editor.view.dom.querySelector('.ai-diff-old')
    expect(old?.textContent).toBe('慢慢')
    expect(editor.view.dom.querySelector('.ai-diff-new')?.textContent).toBe('飞快地')
    // Typing before the range moves it along.
    editor.chain().setTextSelection(1).insertContent('可').run()
    expect(surface.acceptAiDiff()).toBe(true)
    expect(surface.hasPendingAiDiff()).toBe(false)
    expect(surface.getMarkdown()).toBe('可他飞快地走了。')
    expect(editor.view.dom.querySelector('.ai-diff-new')).toBeNull()
  })

  it('rejects an AI diff without touching the text', () => {
    const { surface } = mountSurface({ modelValue: '原文' })
    surface.showAiDiff(1, 3, '新文')
    surface.rejectAiDiff()
    expect(surface.hasPendingAiDiff()).toBe(false)
    expect(surface.getMarkdown()).toBe('原文')
  })

  it('inserts a setting reference stamped with the surface book, refusing one without id or name', () => {
    const { surface, editor } = mountSurface({ modelValue: '', bookId: 3 })
    expect(surface.insertSettingReference({ name: '无名' })).toBe(false)
    expect(surface.insertSettingReference({ id: 5, name: '' })).toBe(false)
    expect(surface.insertSettingReference({ id: 12, name: '陈道之' })).toBe(true)
    editor.commands.insertContent('到了')
    expect(surface.getMarkdown()).toBe(
      '<setting-ref data-id="12" data-type="character" data-name="陈道之" data-book-id="3">陈道之</setting-ref> 到了',
    )
    expect(surface.textCount()).toBe(5)
  })
})

describe('"@" picker', () => {
  beforeEach(() => {
    worldbuilding.listSettings.mockReset()
  })

  const rows = () => Array.from(document.querySelectorAll('.md-picker-row')).map((r) => r.textContent?.replace(/\s+/g, ''))

  it('opens empty in a note without a book', async () => {
    const { editor } = mountSurface({ modelValue: '' })
    editor.chain().focus().insertContent('@').run()
    await flushPromises()
    expect(document.querySelector('.md-picker-empty')?.textContent).toBe('没找到「」相关的人物 / 设定')
    expect(worldbuilding.listSettings).not.toHaveBeenCalled()
  })

  it('lists ranked candidates, moves round with the arrows and picks with Enter', async () => {
    worldbuilding.listSettings.mockResolvedValue({
      items: [
        { id: 1, type: 'place', name: '林海', aliases: [], importance: 5 },
        { id: 2, type: 'character', name: '陈道之', aliases: ['老林'], importance: 9 },
        { id: 3, type: 'character', name: '大林', aliases: [], importance: 1 },
      ],
      counts: {},
    })
    const { wrapper, surface, editor } = mountSurface({ modelValue: '', bookId: 3 })
    editor.chain().focus().insertContent('他看见@林').run()
    await flushPromises()
    expect(worldbuilding.listSettings).toHaveBeenCalledWith(3)
    expect(rows()).toEqual(['地林海', '人大林', '人陈道之(老林)'])
    expect(document.querySelector('.is-selected')?.textContent).toContain('林海')
    key(editor, 'ArrowUp')
    await flushPromises()
    expect(document.querySelector('.is-selected')?.textContent).toContain('陈道之')
    key(editor, 'Enter')
    await flushPromises()
    expect(document.querySelector('.md-picker')).toBeNull()
    expect(surface.getMarkdown()).toBe(
      '他看见<setting-ref data-id="2" data-type="character" data-name="陈道之" data-book-id="3">陈道之</setting-ref>',
    )
    expect(wrapper.emitted('update:modelValue')?.at(-1)?.[0]).toContain('data-id="2"')
    // Typing more settings queries within 30 s reuses the cached list.
    editor.chain().insertContent('和@大').run()
    await flushPromises()
    expect(rows()).toEqual(['人大林'])
    expect(worldbuilding.listSettings).toHaveBeenCalledTimes(1)
  })

  it('closes on Escape and stays closed while the same query is typed on', async () => {
    const { editor } = mountSurface({ modelValue: '' })
    editor.chain().focus().insertContent('@陈').run()
    await flushPromises()
    key(editor, 'Escape')
    await flushPromises()
    expect(document.querySelector('.md-picker')).toBeNull()
    editor.commands.insertContent('道')
    await flushPromises()
    expect(document.querySelector('.md-picker')).toBeNull()
  })
})

describe('setting reference clicks', () => {
  it.each([
    ['a reference to a setting', '<setting-ref data-id="7" data-type="place" data-name="青冥山">青冥</setting-ref>', { id: 7, type: 'place', name: '青冥山' }],
    ['type and name from the defaults and the text', '<setting-ref data-id="7">林月</setting-ref>', { id: 7, type: 'character', name: '林月' }],
    ['an id of 0', '<setting-ref data-id="0">林月</setting-ref>', null],
    ['no id', '<setting-ref data-id="x">林月</setting-ref>', null],
  ])('%s', (_name, html, expected) => {
    const root = document.createElement('div')
    root.innerHTML = `<p>${html}</p>`
    document.body.appendChild(root)
    expect(settingReferenceAt(root.querySelector('setting-ref')!.firstChild!.parentElement, root)).toEqual(expected)
  })
})

describe('links', () => {
  it.each([
    ['example.com/a', 'https://example.com/a'],
    ['HTTP://Example.com', 'HTTP://Example.com'],
    [' https://x.cn ', 'https://x.cn'],
  ])('%s is linked as %s', (answer, href) => {
    expect(normalizeLinkAddress(answer)).toBe(href)
  })

  it('asks, links, edits and removes through the prompt', async () => {
    const { surface, editor } = mountSurface({ modelValue: '看这里' })
    const ask = vi.fn()
    editor.commands.setTextSelection({ from: 2, to: 4 })
    ask.mockReturnValueOnce(null)
    await editLinkWithPrompt(editor, ask)
    expect(ask).toHaveBeenLastCalledWith('链接地址（http(s)://）', '')
    expect(surface.getMarkdown()).toBe('看这里')
    ask.mockReturnValueOnce('example.com')
    await editLinkWithPrompt(editor, ask)
    expect(surface.getMarkdown()).toBe('看[这里](https://example.com)')
    editor.commands.setTextSelection(3)
    ask.mockReturnValueOnce('')
    await editLinkWithPrompt(editor, ask)
    expect(ask).toHaveBeenLastCalledWith('编辑链接（清空可移除）', 'https://example.com')
    expect(surface.getMarkdown()).toBe('看这里')
  })
})
