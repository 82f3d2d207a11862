import { describe, expect, it, vi } from 'vitest'
import { addQuickNote, copySelection, cutSelection, menuEntries, menuPosition, pasteClipboard, type ClipboardAccess } from './contextMenu'

const keys = { copy: 'Ctrl + C', cut: 'Ctrl + X', paste: 'Ctrl + V' }
const labels = (selection: string, polishing = false) =>
  menuEntries(selection, polishing, keys).map((e) => (e.kind === 'separator' ? '—' : `${e.label}${e.disabled ? '(off)' : ''}${e.hint ? ` ${e.hint}` : ''}`))

describe('menu placement', () => {
  it.each([
    ['inside the window it opens at the pointer', 100, 200, { width: 1280, height: 800 }, { x: 100, y: 200 }],
    ['near the right edge it moves left by its width', 1200, 200, { width: 1280, height: 800 }, { x: 1060, y: 200 }],
    ['near the bottom it moves up by its height', 100, 700, { width: 1280, height: 800 }, { x: 100, y: 520 }],
    ['exactly at the limits it stays', 1060, 520, { width: 1280, height: 800 }, { x: 1060, y: 520 }],
  ])('%s', (_label, x, y, win, expected) => {
    expect(menuPosition(x, y, win)).toEqual(expected)
  })
})

describe('menu entries', () => {
  it('without a selection only paste works, and no share entry shows', () => {
    expect(labels('')).toEqual(['复制(off) Ctrl + C', '剪切(off) Ctrl + X', '粘贴 Ctrl + V', '—', '加入闪念(off)', '加入笔记(off) 即将上线', 'AI 润色(off)'])
  })

  it.each([
    [99, false],
    [100, true],
  ])('a selection of %i characters shows the share card: %s', (n, shown) => {
    const entries = labels('字'.repeat(n))
    expect(entries.includes(`生成分享卡片 ${n} 字`)).toBe(shown)
    expect(entries).toContain(`加入闪念 ${n} 字`)
    expect(entries.filter((e) => e === '—').length).toBe(shown ? 2 : 1)
  })

  it('counts characters by code point', () => {
    expect(labels('𠀀'.repeat(100))).toContain('生成分享卡片 100 字')
  })

  it('offers to remove a reference when opened on one', () => {
    const entries = menuEntries('', false, keys, true).map((e) => (e.kind === 'item' ? e.label : '—'))
    expect(entries.slice(-2)).toEqual(['AI 润色', '移除引用'])
    expect(labels('')).not.toContain('移除引用')
  })

  it('disables polishing while one runs', () => {
    expect(labels('一段', true)).toContain('AI 润色(off) 2 字')
  })
})

function clipboard(opts: { write?: 'ok' | 'refuse'; read?: string | 'refuse' } = {}): ClipboardAccess & { written: string[] } {
  const written: string[] = []
  return {
    written,
    writeText: async (t) => {
      if (opts.write === 'refuse') throw new DOMException('denied', 'NotAllowedError')
      written.push(t)
    },
    readText: async () => {
      if (opts.read === 'refuse') throw new DOMException('denied', 'NotAllowedError')
      return opts.read ?? ''
    },
  }
}

describe('clipboard entries', () => {
  it('cut deletes the selection only after the clipboard took it', async () => {
    const order: string[] = []
    const cb = clipboard()
    const toast = { warning: vi.fn() }
    const write = cb.writeText
    cb.writeText = async (t) => {
      await write(t)
      order.push('written')
    }
    expect(await cutSelection(cb, '雨夜', () => order.push('removed'), toast, 'Ctrl + X')).toBe(true)
    expect(order).toEqual(['written', 'removed'])
    expect(toast.warning).not.toHaveBeenCalled()
  })

  it.each([
    ['a refused write', clipboard({ write: 'refuse' })],
    ['no clipboard at all', undefined],
  ])('cut keeps the text after %s and warns', async (_label, cb) => {
    const remove = vi.fn()
    const toast = { warning: vi.fn() }
    expect(await cutSelection(cb, '雨夜', remove, toast, 'Ctrl + X')).toBe(false)
    expect(remove).not.toHaveBeenCalled()
    expect(toast.warning).toHaveBeenCalledWith('剪切失败：浏览器不允许写剪贴板，原文未动，请用 Ctrl + X 剪切')
  })

  it('copy ignores a refusal', async () => {
    await expect(copySelection(clipboard({ write: 'refuse' }), '雨夜')).resolves.toBeUndefined()
    const cb = clipboard()
    await copySelection(cb, '雨夜')
    expect(cb.written).toEqual(['雨夜'])
  })

  it('paste inserts the clipboard text, and points to the keys when reading is refused', async () => {
    const insert = vi.fn()
    const toast = { warning: vi.fn() }
    await pasteClipboard(clipboard({ read: '外来的字' }), insert, toast, 'Ctrl + V')
    expect(insert).toHaveBeenCalledWith('外来的字')
    await pasteClipboard(clipboard({ read: 'refuse' }), insert, toast, 'Ctrl + V')
    expect(insert).toHaveBeenCalledTimes(1)
    expect(toast.warning).toHaveBeenCalledWith('请用 Ctrl + V 粘贴（浏览器不允许 JS 读剪贴板）')
  })
})

describe('quick note', () => {
  it.each([
    ['a book', 7, 7],
    ['no book', 0, null],
  ])('stores the selection for %s', async (_label, bookId, sent) => {
    const createQuickNote = vi.fn(async () => ({}))
    const toast = { success: vi.fn(), error: vi.fn() }
    expect(await addQuickNote({ createQuickNote, toast, errorText: String }, '一句闪念', bookId)).toBe(true)
    expect(createQuickNote).toHaveBeenCalledWith({ content: '一句闪念', book_id: sent, source: 'editor_selection' })
    expect(toast.success).toHaveBeenCalledWith('已加入闪念（4 字）')
  })

  it('reports a failure with its message', async () => {
    const toast = { success: vi.fn(), error: vi.fn() }
    const createQuickNote = async () => Promise.reject(new Error('网络异常'))
    expect(await addQuickNote({ createQuickNote, toast, errorText: (e) => (e as Error).message }, '字', 1)).toBe(false)
    expect(toast.error).toHaveBeenCalledWith('加入闪念失败：网络异常')
  })
})
