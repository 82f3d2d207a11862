// In-page side of the typing benchmark: builds a long chapter and mounts one kind of editor on it.
// Each kind registers a mount function; the runner (run.mjs) calls window.__bench.mount(kind, options) and then
// places the cursor and types. New kinds (for example a whole editor page) register themselves the same way.
import { createApp, h, ref } from 'vue'
import { Editor } from '@tiptap/core'
import StarterKit from '@tiptap/starter-kit'
import { TextSelection } from '@tiptap/pm/state'
import MarkdownEditor from '@/shared/editor/MarkdownEditor.vue'
import { surfaceExtensions } from '@/shared/editor/extensions'
import { markdownToHtml } from '@/shared/editor/markdown'
import { countText } from '@/shared/textCount'
import { insertPlainText } from '@/shared/editor/plainText'

export interface MountOptions {
  /** Characters of the chapter (by the interface's counting rule). */
  size: number
}

export interface Mounted {
  editor: Editor
  /** Put the cursor at the end of the text or in the middle of it. */
  place(where: 'end' | 'middle'): void
  /** Figures the kind wants reported besides timing (for example the final count). */
  report?(): Record<string, unknown>
}

type MountFn = (stage: HTMLElement, options: MountOptions) => Promise<Mounted>

const SENTENCES = [
  '他抬起头，看见檐下的雨线一根根断开，落进青石缝里。',
  '林月没有回答，只把手里的茶盏往桌边推了推。',
  '远处传来更夫的梆子声，三更了，城里的灯火一盏盏暗下去。',
  '“你真以为他们会放过你？”老人低声问，声音里有压不住的疲惫。',
  '风从山口灌进来，吹得营帐猎猎作响，火堆里溅出几点火星。',
  '她记得那年冬天很冷，冷得连河面都冻成了一整块灰白的镜子。',
  '陈道之握紧了剑柄，指节发白，却迟迟没有拔出来。',
  '街角的馄饨摊还亮着灯，摊主在锅边打着盹。',
]

/** A chapter of about `size` characters: headings, paragraphs and a few setting references. */
export function buildChapter(size: number): string {
  const blocks: string[] = []
  let n = 0
  let chars = 0
  while (chars < size) {
    let block: string
    if (n % 40 === 0) {
      block = `## 第${n / 40 + 1}节`
    } else {
      const parts: string[] = []
      const len = 3 + (n % 5)
      for (let i = 0; i < len; i++) parts.push(SENTENCES[(n * 7 + i * 3) % SENTENCES.length])
      if (n % 10 === 3) {
        parts.splice(1, 0, '<setting-ref data-id="12" data-type="character" data-name="陈道之" data-book-id="3">陈道之</setting-ref>点了点头。')
      }
      block = parts.join('')
    }
    blocks.push(block)
    chars += countText(block)
    n++
  }
  return blocks.join('\n\n')
}

function placeIn(editor: Editor, where: 'end' | 'middle'): void {
  if (where === 'end') {
    editor.commands.focus('end')
  } else {
    const { doc } = editor.state
    const selection = TextSelection.near(doc.resolve(Math.floor(doc.content.size / 2)))
    editor.view.dispatch(editor.state.tr.setSelection(selection).scrollIntoView())
    editor.commands.focus()
  }
}

const kinds: Record<string, MountFn> = {
  // Reference: Tiptap with its starter kit, nothing listening to changes.
  async bare(stage, { size }) {
    const editor = new Editor({ element: stage, extensions: [StarterKit], content: markdownToHtml(buildChapter(size)) })
    return { editor, place: (where) => placeIn(editor, where) }
  },
  // The surface's extension set without the Markdown/count work: separates extension cost from conversion cost.
  async 'bare-ext'(stage, { size }) {
    const editor = new Editor({ element: stage, extensions: surfaceExtensions(), content: markdownToHtml(buildChapter(size)) })
    return { editor, place: (where) => placeIn(editor, where) }
  },
  // The writing surface as pages use it: v-model bound, count followed.
  async surface(stage, { size }) {
    const text = ref(buildChapter(size))
    const count = ref(0)
    let changes = 0
    const surface = ref<InstanceType<typeof MarkdownEditor> & { getEditor(): Editor }>()
    createApp({
      render: () =>
        h(MarkdownEditor, {
          ref: surface,
          modelValue: text.value,
          'onUpdate:modelValue': (v: string) => {
            text.value = v
            changes++
          },
          onCount: (n: number) => (count.value = n),
          bookId: 3,
          toolbarMode: 'novel',
        }),
    }).mount(stage)
    const editor = surface.value!.getEditor()
    return {
      editor,
      place: (where) => placeIn(editor, where),
      report: () => ({ count: count.value, changes, exact: countText(text.value) === count.value }),
    }
  },
}

let current: Mounted | null = null

declare global {
  interface Window {
    __bench: {
      kinds: Record<string, MountFn>
      mount(kind: string, options: MountOptions): Promise<{ blocks: number; chars: number }>
      place(where: 'end' | 'middle'): void
      settle(): Promise<void>
      report(): Record<string, unknown>
      insertPiece(text: string): void
    }
  }
}

window.__bench = {
  kinds,
  async mount(kind, options) {
    const mount = kinds[kind]
    if (!mount) throw new Error(`unknown bench kind ${kind}`)
    const stage = document.getElementById('stage')!
    current = await mount(stage, options)
    const doc = current.editor.state.doc
    return { blocks: doc.childCount, chars: doc.textContent.length }
  },
  place(where) {
    current!.place(where)
  },
  // Resolves after the next frame has been produced, so a keystroke's rendering is inside its measurement.
  settle() {
    return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)))
  },
  report() {
    return current?.report?.() ?? {}
  },
  // A streamed continuation piece, inserted as the continuation does it (the surface's insert-at-cursor).
  insertPiece(text) {
    insertPlainText(current!.editor, text)
  },
}
