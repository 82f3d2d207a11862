// Typing bench harness: the bare writing surface and the full chapter editor page, each on the same long chapter,
// driven one character per transaction. Each sample runs from the transaction to the next task, so the surface's
// own work, the page's handlers (stash write, counters, sprint feed) and the re-render they cause are all inside.
import { createApp, defineComponent, h, nextTick, ref, type App } from 'vue'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { createMemoryHistory, createRouter, RouterView } from 'vue-router'
import MarkdownEditor from '@/shared/editor/MarkdownEditor.vue'
import EditorPage from '@/pages/books/EditorPage.vue'
import { useSprintStore } from '@/pages/rooms/sprintStore'
import type { Room } from '@/api/rooms'
import { setBenchChapter } from './fakeChapters'

interface TiptapLike {
  commands: { focus(pos: 'end'): boolean }
  state: { tr: { insertText(text: string): unknown } }
  view: { dispatch(tr: unknown): void }
}

let app: App | null = null
let pinia: Pinia | null = null

function nextTask(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel()
    channel.port1.onmessage = () => resolve()
    channel.port2.postMessage(null)
  })
}

async function waitFor<T>(probe: () => T | null | undefined, ms = 30000): Promise<T> {
  const end = performance.now() + ms
  for (;;) {
    const v = probe()
    if (v) return v
    if (performance.now() > end) throw new Error('bench harness: timed out')
    await new Promise((r) => setTimeout(r, 20))
  }
}

function surfaceEditor(): TiptapLike | null {
  const dom = document.querySelector('.md-editor [contenteditable="true"]') as (Element & { editor?: TiptapLike }) | null
  return dom?.editor ?? null
}

const realSetItem = Storage.prototype.setItem

function unmount(): void {
  Storage.prototype.setItem = realSetItem
  app?.unmount()
  app = null
  document.querySelector('#app')!.innerHTML = ''
}

function activeRoom(): Room {
  return { id: 1, name: '基准房', mode: 'solo', status: 'active', room_code: '一心一意', host_id: 1, max_members: 8, started_at: null, scheduled_start_at: null }
}

/** A chapter of about `chars` characters in paragraphs of 100. */
function chapterText(chars: number): string {
  const sentence = '夜色很深，灯还亮着，她把那封信又读了一遍，窗外的雨下个不停。'
  const paragraphs: string[] = []
  let total = 0
  while (total < chars) {
    let p = ''
    while (p.length < 100) p += sentence
    p = p.slice(0, Math.min(100, chars - total))
    paragraphs.push(p)
    total += p.length
  }
  return paragraphs.join('\n\n')
}

async function mountBare(chars: number): Promise<void> {
  unmount()
  const text = ref(chapterText(chars))
  const Bare = defineComponent(() => () =>
    h(MarkdownEditor, {
      modelValue: text.value,
      'onUpdate:modelValue': (v: string) => (text.value = v),
      toolbarMode: 'novel',
      bookId: 1,
    }),
  )
  app = createApp(Bare)
  app.mount('#app')
  await waitFor(surfaceEditor)
}

/**
 * Mounts the editor page. With `stash` false the stash writes are swallowed, to show how much of the page's cost
 * is the synchronous copy of the chapter into local storage (a diagnostic only; the page always writes it).
 */
async function mountPage(chars: number, stash = true): Promise<void> {
  unmount()
  localStorage.clear()
  if (!stash) {
    Storage.prototype.setItem = function (this: Storage, key: string, value: string) {
      if (!key.startsWith('inkden_draft_')) realSetItem.call(this, key, value)
    }
  }
  setBenchChapter(chapterText(chars))
  pinia = createPinia()
  setActivePinia(pinia)
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [{ path: '/editor/:bookId/:chapterId?', name: 'editor', component: EditorPage, props: true }],
  })
  app = createApp(defineComponent(() => () => h(RouterView)))
  app.use(pinia).use(router)
  await router.push('/editor/1/1')
  app.mount('#app')
  await waitFor(surfaceEditor)
  // The sprint is running, so every keystroke goes through the counting branch of the feed.
  useSprintStore().$patch({ room: activeRoom() })
  await nextTick()
}

async function typeChars(count: number, ch = '字'): Promise<number[]> {
  const editor = await waitFor(surfaceEditor)
  editor.commands.focus('end')
  const samples: number[] = []
  for (let i = 0; i < count; i++) {
    const t0 = performance.now()
    editor.view.dispatch(editor.state.tr.insertText(ch))
    await nextTask()
    // Style and layout of whatever the handlers changed belong to the keystroke too.
    void document.body.offsetHeight
    samples.push(performance.now() - t0)
  }
  return samples
}

/** Cost of one bumpFromText call on a text of `chars` characters: growing by one character, and a first sight. */
function bumpCost(chars: number, calls: number): { grow: number[]; firstSight: number[] } {
  setActivePinia(createPinia())
  const store = useSprintStore()
  store.$patch({ room: activeRoom() })
  let text = chapterText(chars)
  store.bumpFromText('editor:1', text)
  const grow: number[] = []
  for (let i = 0; i < calls; i++) {
    text = text + '字'
    const t0 = performance.now()
    store.bumpFromText('editor:1', text)
    grow.push(performance.now() - t0)
  }
  const firstSight: number[] = []
  for (let i = 0; i < 20; i++) {
    const t0 = performance.now()
    store.bumpFromText(`editor:${100 + i}`, text)
    firstSight.push(performance.now() - t0)
  }
  return { grow, firstSight }
}

/** Cost of writing one stash entry of a `chars`-character chapter. */
function stashCost(chars: number, calls: number): number[] {
  let text = chapterText(chars)
  const samples: number[] = []
  for (let i = 0; i < calls; i++) {
    text += '字'
    const t0 = performance.now()
    localStorage.setItem('inkden_draft_bench', JSON.stringify({ title: '第一章', content: text, saved_remote_at: null, stashed_at: new Date().toISOString() }))
    samples.push(performance.now() - t0)
  }
  localStorage.removeItem('inkden_draft_bench')
  return samples
}

Object.assign(window, { bench: { mountBare, mountPage, typeChars, bumpCost, stashCost, unmount } })
;(window as unknown as { benchReady: boolean }).benchReady = true
