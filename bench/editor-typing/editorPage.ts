// The chapter editor page as a typing-bench kind: the real EditorPage on a long chapter, with the chapter calls
// answered locally (fakeChapters.ts) and a sprint running, so every keystroke takes the page's whole path —
// the surface, then the stash write, the counters and the sprint feed, and the re-render they cause.
// Also measures the feed and the stash write on their own.
import { createApp, h, nextTick } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter, RouterView } from 'vue-router'
import type { Editor } from '@tiptap/core'
import EditorPage from '@/pages/books/EditorPage.vue'
import { useSprintStore } from '@/pages/rooms/sprintStore'
import type { Room } from '@/api/rooms'
import { buildChapter, type MountOptions, type Mounted } from './main'
import { setBenchChapter } from './fakeChapters'

function runningRoom(): Room {
  return {
    id: 1,
    name: '基准房',
    mode: 'solo',
    status: 'active',
    room_code: '一心一意',
    host_id: 1,
    max_members: 8,
    started_at: null,
    scheduled_start_at: null,
  }
}

async function waitForEditor(stage: HTMLElement): Promise<Editor> {
  for (let i = 0; i < 1500; i++) {
    const dom = stage.querySelector('.md-editor [contenteditable="true"]') as (Element & { editor?: Editor }) | null
    if (dom?.editor) return dom.editor
    await new Promise((r) => setTimeout(r, 20))
  }
  throw new Error('editor page bench: the writing surface did not appear')
}

const realSetItem = Storage.prototype.setItem

/**
 * `stash: false` swallows the stash writes — a diagnostic that shows how much of the page's cost is copying the
 * chapter into local storage on every change (the page itself always writes it).
 */
async function mountPage(stage: HTMLElement, { size }: MountOptions, stash: boolean): Promise<Mounted> {
  localStorage.clear()
  Storage.prototype.setItem = stash
    ? realSetItem
    : function (this: Storage, key: string, value: string) {
        if (!key.startsWith('inkden_draft_')) realSetItem.call(this, key, value)
      }
  setBenchChapter(buildChapter(size))
  const pinia = createPinia()
  setActivePinia(pinia)
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [{ path: '/editor/:bookId/:chapterId?', name: 'editor', component: EditorPage, props: true }],
  })
  await router.push('/editor/3/1')
  stage.style.position = 'relative'
  createApp({ render: () => h(RouterView) }).use(pinia).use(router).mount(stage)
  const editor = await waitForEditor(stage)
  const sprint = useSprintStore()
  sprint.$patch({ room: runningRoom() })
  await nextTick()
  const editorPlace = (where: 'end' | 'middle') => {
    if (where === 'end') editor.commands.focus('end')
    else {
      editor.commands.setTextSelection(Math.floor(editor.state.doc.content.size / 2))
      editor.commands.focus()
    }
  }
  return {
    editor,
    place: editorPlace,
    report: () => ({
      sprintCounted: sprint.wordsCurrent,
      stashChars: (localStorage.getItem('inkden_draft_1') ?? '').length,
      status: stage.querySelector('[data-testid="save-status"]')?.textContent ?? '',
    }),
  }
}

function stats(samples: number[]) {
  const sorted = [...samples].sort((a, b) => a - b)
  const at = (p: number) => sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil(p * sorted.length) - 1))]
  return { p50: at(0.5), p95: at(0.95), mean: samples.reduce((a, b) => a + b, 0) / samples.length, n: samples.length }
}

/**
 * `bumpFromText` on a text of `size` characters, one character longer each call (typing), and on a key seen for
 * the first time (opening a chapter); and one stash write of a chapter of `stashSize` characters.
 */
function feedCosts(size: number, stashSize: number) {
  setActivePinia(createPinia())
  const sprint = useSprintStore()
  sprint.$patch({ room: runningRoom() })
  let text = buildChapter(size)
  sprint.bumpFromText('editor:1', text)
  const typing: number[] = []
  for (let i = 0; i < 300; i++) {
    text += '字'
    const t0 = performance.now()
    sprint.bumpFromText('editor:1', text)
    typing.push(performance.now() - t0)
  }
  const firstSight: number[] = []
  for (let i = 0; i < 30; i++) {
    const t0 = performance.now()
    sprint.bumpFromText(`editor:${100 + i}`, text)
    firstSight.push(performance.now() - t0)
  }
  let chapter = buildChapter(stashSize)
  const stashWrite: number[] = []
  for (let i = 0; i < 60; i++) {
    chapter += '字'
    const t0 = performance.now()
    realSetItem.call(
      localStorage,
      'inkden_draft_bench',
      JSON.stringify({ title: '第一章', content: chapter, saved_remote_at: null, stashed_at: new Date().toISOString() }),
    )
    stashWrite.push(performance.now() - t0)
  }
  localStorage.removeItem('inkden_draft_bench')
  return { textChars: text.length, bumpTyping: stats(typing), bumpFirstSight: stats(firstSight), stashWrite: stats(stashWrite) }
}

window.__bench.kinds.page = (stage, options) => mountPage(stage, options, true)
window.__bench.kinds['page-nostash'] = (stage, options) => mountPage(stage, options, false)
;(window.__bench as unknown as { feedCosts: typeof feedCosts }).feedCosts = feedCosts
