import { describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { nextTick, reactive } from 'vue'
import type { BookStructure } from '@/api/chapters'
import ChapterTree from './ChapterTree.vue'
import { readScreenOrder, structureSignature } from './chapterTree'

function sample(): BookStructure {
  return {
    book: { name: '书', words_count: 30 },
    volumes: [
      { id: 0, name: '未分卷', chapters: [{ id: 100, name: '楔子', words_count: 5, volume_id: null }] },
      { id: 1, name: '第一卷', chapters: [{ id: 11, name: '第一章', words_count: 10, volume_id: 1 }] },
      {
        id: 2,
        name: '第二卷',
        chapters: [
          { id: 21, name: '第二章', words_count: 15, volume_id: 2 },
          { id: 22, name: '第三章', words_count: 0, volume_id: 2 },
        ],
      },
    ],
  }
}

const volumeBlock = (wrapper: ReturnType<typeof mount>, id: number) => wrapper.find(`.volume-block[data-volume-id="${id}"]`)

describe('ChapterTree display', () => {
  it('shows 加载中… without a structure', () => {
    const wrapper = mount(ChapterTree, { props: { structure: null } })
    expect(wrapper.text()).toContain('加载中…')
  })

  it('gives volume 0 no handle, +章 or delete, and marks the open chapter', async () => {
    const wrapper = mount(ChapterTree, { props: { structure: sample(), currentChapterId: 21 } })
    await flushPromises()
    const zero = volumeBlock(wrapper, 0)
    expect(zero.find('.vol-handle').exists()).toBe(false)
    expect(zero.find('.add-in-volume').exists()).toBe(false)
    expect(zero.find('.delete-volume').exists()).toBe(false)
    expect(volumeBlock(wrapper, 1).find('.delete-volume').exists()).toBe(true)
    expect(wrapper.find('.chapter-row.active').text()).toContain('第二章')
    expect(wrapper.find('.chapter-row[data-chapter-id="21"]').text()).toContain('15字')
  })

  it.each([
    [1, false],
    [2, true],
  ])('with %i real volume(s) the delete button shown is %s', async (count, shown) => {
    const s = sample()
    s.volumes = s.volumes.slice(0, 1 + count)
    const wrapper = mount(ChapterTree, { props: { structure: s } })
    await flushPromises()
    expect(wrapper.findAll('.delete-volume').length).toBe(shown ? count : 0)
  })

  it('folds a volume on a click on its head', async () => {
    const wrapper = mount(ChapterTree, { props: { structure: sample() } })
    await flushPromises()
    await volumeBlock(wrapper, 2).find('.volume-head').trigger('click')
    expect(volumeBlock(wrapper, 2).find('.fold-marker').text()).toBe('▶')
    expect((volumeBlock(wrapper, 2).find('.chapter-list').element as HTMLElement).style.display).toBe('none')
    await volumeBlock(wrapper, 2).find('.volume-head').trigger('click')
    expect(volumeBlock(wrapper, 2).find('.fold-marker').text()).toBe('▼')
  })

  it('shows the empty-volume hint', async () => {
    const s = sample()
    s.volumes[1].chapters = []
    const wrapper = mount(ChapterTree, { props: { structure: s } })
    await flushPromises()
    expect(volumeBlock(wrapper, 1).text()).toContain('拖章节到这里 / 在此卷新建')
  })
})

describe('ChapterTree rename', () => {
  async function renameTo(text: string, key: 'enter' | 'esc' | 'blur') {
    const wrapper = mount(ChapterTree, { props: { structure: sample() }, attachTo: document.body })
    await flushPromises()
    await volumeBlock(wrapper, 1).find('.volume-name').trigger('dblclick')
    const input = volumeBlock(wrapper, 1).find('input.rename-input')
    await input.setValue(text)
    if (key === 'blur') await input.trigger('blur')
    else await input.trigger('keydown', { key: key === 'enter' ? 'Enter' : 'Escape' })
    await input.trigger('blur')
    const events = wrapper.emitted('renameVolume') ?? []
    wrapper.unmount()
    return events
  }

  it.each([
    ['  新卷名 ', 'enter', [['第一卷', '新卷名']]],
    ['新卷名', 'blur', [['第一卷', '新卷名']]],
    ['新卷名', 'esc', []],
    ['   ', 'enter', []],
    [' 第一卷 ', 'enter', []],
  ] as const)('%j committed by %s fires %j', async (text, key, expected) => {
    const events = await renameTo(text, key)
    expect(events.map(([v, name]) => [(v as { name: string }).name, name])).toEqual(expected)
  })

  it('a double-click puts the focus in the box with the whole name selected', async () => {
    const wrapper = mount(ChapterTree, { props: { structure: sample() }, attachTo: document.body })
    await flushPromises()
    await volumeBlock(wrapper, 2).find('.volume-name').trigger('dblclick')
    await nextTick()
    const input = volumeBlock(wrapper, 2).find('input.rename-input').element as HTMLInputElement
    expect(document.activeElement).toBe(input)
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, '第二卷'.length])
    wrapper.unmount()
  })

  it('offers no rename on volume 0', async () => {
    const wrapper = mount(ChapterTree, { props: { structure: sample() } })
    await flushPromises()
    await volumeBlock(wrapper, 0).find('.volume-name').trigger('dblclick')
    expect(wrapper.find('input.rename-input').exists()).toBe(false)
  })
})

describe('ChapterTree live updates', () => {
  it('patches names and counts of a mutated structure in place, without rebuilding the copy', async () => {
    const s = reactive(sample())
    const wrapper = mount(ChapterTree, { props: { structure: s }, attachTo: document.body })
    await flushPromises()
    // A row moved by dragging stays where it is: patching must not reset the copy from the structure.
    const list1 = volumeBlock(wrapper, 1).find('.chapter-list').element
    const row21 = wrapper.find('.chapter-row[data-chapter-id="21"]').element
    const rowsBefore = Array.from(list1.querySelectorAll('.chapter-row')).length
    s.volumes[2].chapters[0].words_count = 1234
    s.volumes[2].chapters[0].name = '第二章 改'
    s.volumes[1].name = '卷一'
    await nextTick()
    await flushPromises()
    expect(row21.isConnected).toBe(true)
    expect(row21.textContent).toContain('第二章 改')
    expect(row21.textContent).toContain('1234字')
    expect(volumeBlock(wrapper, 1).find('.volume-name').text()).toBe('卷一')
    expect(list1.querySelectorAll('.chapter-row').length).toBe(rowsBefore)
    wrapper.unmount()
  })

  it('replaces the copy when handed a new structure object', async () => {
    const wrapper = mount(ChapterTree, { props: { structure: sample() } })
    await flushPromises()
    const next = sample()
    next.volumes[2].chapters = []
    await wrapper.setProps({ structure: next })
    await flushPromises()
    expect(wrapper.findAll('.chapter-row').length).toBe(2)
  })

  it('builds the signature from volume names and chapter names and counts', () => {
    expect(structureSignature(sample())).toBe(
      'v0:未分卷|c100:楔子:5|v1:第一卷|c11:第一章:10|v2:第二卷|c21:第二章:15|c22:第三章:0',
    )
  })
})

describe('reading the order after a drop', () => {
  it('takes blocks and rows in screen order, moving chapters between volumes and into volume 0', async () => {
    const wrapper = mount(ChapterTree, { props: { structure: sample() } })
    await flushPromises()
    const root = wrapper.find('.volumes').element as HTMLElement
    const list0 = volumeBlock(wrapper, 0).find('.chapter-list').element
    const list2 = volumeBlock(wrapper, 2).find('.chapter-list').element
    // Drag the only chapter of volume 1 into volume 0, and move volume 2 above volume 1.
    list0.appendChild(wrapper.find('.chapter-row[data-chapter-id="11"]').element)
    list2.insertBefore(wrapper.find('.chapter-row[data-chapter-id="22"]').element, list2.firstChild)
    root.insertBefore(volumeBlock(wrapper, 2).element, volumeBlock(wrapper, 1).element)
    const copy = sample().volumes
    const order = readScreenOrder(root, copy)
    expect(order.map((v) => [v.id, v.chapters.map((c) => [c.id, c.volume_id])])).toEqual([
      [0, [[100, null], [11, null]]],
      [2, [[22, 2], [21, 2]]],
      [1, []],
    ])
  })
})
