import { describe, expect, it, vi } from 'vitest'
import { plainToStored } from '@/shared/editor/storedText'
import { cardRequest, exportChapter, longImageRequest, shareLongImage, shareSelectionCard, type ExportDeps } from './exports'

function deps(over: Partial<ExportDeps> = {}) {
  const saved: [string, string][] = []
  const toasts: string[] = []
  const d: ExportDeps = {
    saveTextFile: vi.fn(async (text: string, name: string) => (saved.push([name, text]), `/home/w/${name}`)),
    savePngFile: vi.fn(async (url: string, name: string) => (saved.push([name, url]), `/home/w/${name}`)),
    renderShareImage: vi.fn(async () => 'data:image/png;base64,AAAA'),
    toast: { success: (t: string) => toasts.push(`success ${t}`), error: (t: string) => toasts.push(`error ${t}`) },
    errorText: (e) => (e instanceof Error ? e.message : String(e)),
    ...over,
  }
  return { d, saved, toasts }
}

const REF = '<setting-ref data-id="12" data-type="character" data-name="林晚" data-book-id="3">林晚</setting-ref>'

describe('export', () => {
  it('saves the plain text, references as their names, under the cleaned title', async () => {
    const { d, saved, toasts } = deps()
    await exportChapter(d, { title: '第一章：雨夜/上', markdown: `# 雨夜\n\n<strong>${REF}</strong>推门，\`门\`响了。` })
    expect(saved).toEqual([['第一章：雨夜_上.txt', '雨夜\n\n林晚推门，门响了。']])
    expect(toasts).toEqual(['success 已保存到 /home/w/第一章：雨夜_上.txt'])
  })

  it('exports and draws text typed with Markdown characters exactly as typed', async () => {
    const typed = ['变量 snake_case_name 和 [注] 以及 5*3=15 还有 ***', '好啊~她笑着说', '# 不是标题 a\\b <b>x</b> &lt;3']
    const markdown = plainToStored(typed.join('\n'))
    const { d, saved } = deps()
    await exportChapter(d, { title: 't', markdown })
    expect(saved[0][1]).toBe(typed.join('\n\n'))
    expect(longImageRequest({ title: 't', markdown, bookName: '', count: 0, author: '' }).fullText).toBe(typed.join('\n\n'))
  })

  it.each([
    ['an empty title falls back to 章节', '  ', '章节.txt'],
    ['an ASCII colon and slash become "_"', 'a:b/c', 'a_b_c.txt'],
  ])('%s', async (_label, title, name) => {
    const { d, saved } = deps()
    await exportChapter(d, { title, markdown: '字' })
    expect(saved[0][0]).toBe(name)
  })

  it('shows a long path as "…" and its last 58 characters, nothing for a cancelled dialog, and the failure', async () => {
    const long = '/home/writer/' + '文'.repeat(60) + '.txt'
    let r = deps({ saveTextFile: async () => long })
    await exportChapter(r.d, { title: 't', markdown: '' })
    expect(r.toasts).toEqual([`success 已保存到 …${Array.from(long).slice(-58).join('')}`])
    r = deps({ saveTextFile: async () => null })
    await exportChapter(r.d, { title: 't', markdown: '' })
    expect(r.toasts).toEqual([])
    r = deps({ saveTextFile: async () => Promise.reject(new Error('磁盘已满')) })
    await exportChapter(r.d, { title: 't', markdown: '' })
    expect(r.toasts).toEqual(['error 保存失败：磁盘已满'])
  })
})

describe('share images', () => {
  const chapter = { title: '雨夜', markdown: `${REF}推门。`, bookName: '长夜', count: 5, author: '青衫' }

  it('builds the long image request with the book in the meta line', () => {
    expect(longImageRequest(chapter)).toEqual({ mode: 'long', title: '雨夜', fullText: '林晚推门。', author: '青衫', meta: '《长夜》 · 5 字' })
    expect(longImageRequest({ ...chapter, title: '', bookName: '' })).toMatchObject({ title: '一段未命名', meta: '5 字' })
  })

  it('builds the card request from the selection', () => {
    expect(cardRequest(chapter, '字'.repeat(120))).toEqual({ mode: 'card', title: '雨夜', excerpt: '字'.repeat(120), author: '青衫', meta: '《长夜》· 选段 120 字' })
    expect(cardRequest({ ...chapter, title: ' ', bookName: '' }, '字')).toMatchObject({ title: '一段练笔', meta: '选段 1 字' })
  })

  it('saves the long image as "{title}-长图.png" and the card as "{title}-选段.png"', async () => {
    const { d, saved, toasts } = deps()
    await shareLongImage(d, { ...chapter, title: 'a|b' })
    await shareSelectionCard(d, { ...chapter, title: '' }, '字'.repeat(100))
    expect(saved.map((s) => s[0])).toEqual(['a_b-长图.png', '选段-选段.png'])
    expect(toasts).toEqual(['success 已保存到 /home/w/a_b-长图.png', 'success 已保存到 /home/w/选段-选段.png'])
  })

  it('draws nothing for a selection under 100 characters', async () => {
    const { d, saved } = deps()
    await shareSelectionCard(d, chapter, '字'.repeat(99))
    expect(d.renderShareImage).not.toHaveBeenCalled()
    expect(saved).toEqual([])
  })

  it('reports a drawing or saving failure as 生成失败 and saves nothing after a failed drawing', async () => {
    let r = deps({ renderShareImage: async () => Promise.reject(new Error('内容太长')) })
    await shareLongImage(r.d, chapter)
    expect(r.saved).toEqual([])
    expect(r.toasts).toEqual(['error 生成失败：内容太长'])
    r = deps({ savePngFile: async () => Promise.reject(new Error('图片数据无效，没有保存')) })
    await shareSelectionCard(r.d, chapter, '字'.repeat(100))
    expect(r.toasts).toEqual(['error 生成失败：图片数据无效，没有保存'])
  })
})
