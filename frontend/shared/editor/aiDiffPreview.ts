// `aiDiffPreview`: shows an AI rewrite over a range before the writer accepts it — old text struck in red,
// the new text as a green, non-editable insertion after the range. The insertion is a decoration, never document.
import { Extension } from '@tiptap/core'
import { Plugin, PluginKey, type EditorState, type Transaction } from '@tiptap/pm/state'
import { Decoration, DecorationSet } from '@tiptap/pm/view'

export interface AiDiffState {
  active: boolean
  from: number
  to: number
  newText: string
}

type AiDiffMeta = { show: { from: number; to: number; text: string } } | { hide: true }

export const aiDiffPreviewKey = new PluginKey<AiDiffState>('ai-diff-preview')

const INACTIVE: AiDiffState = { active: false, from: 0, to: 0, newText: '' }

export function aiDiffState(state: EditorState): AiDiffState {
  return aiDiffPreviewKey.getState(state) ?? INACTIVE
}

/** Transaction metadata that starts a preview (positions are clamped to the document). */
export function showAiDiffMeta(tr: Transaction, from: number, to: number, text: string): Transaction {
  return tr.setMeta(aiDiffPreviewKey, { show: { from, to, text } } satisfies AiDiffMeta)
}

export function hideAiDiffMeta(tr: Transaction): Transaction {
  return tr.setMeta(aiDiffPreviewKey, { hide: true } satisfies AiDiffMeta)
}

function newTextWidget(text: string): HTMLElement {
  const span = document.createElement('span')
  span.className = 'ai-diff-new'
  span.contentEditable = 'false'
  span.textContent = text
  return span
}

export const AiDiffPreview = Extension.create({
  name: 'aiDiffPreview',

  addProseMirrorPlugins() {
    return [
      new Plugin<AiDiffState>({
        key: aiDiffPreviewKey,
        state: {
          init: () => INACTIVE,
          apply(tr, value, _old, newState) {
            const meta = tr.getMeta(aiDiffPreviewKey) as AiDiffMeta | undefined
            if (meta && 'hide' in meta) return INACTIVE
            if (meta && 'show' in meta) {
              const size = newState.doc.content.size
              const a = Math.max(0, Math.min(meta.show.from, size))
              const b = Math.max(0, Math.min(meta.show.to, size))
              return { active: true, from: Math.min(a, b), to: Math.max(a, b), newText: meta.show.text }
            }
            if (!value.active || !tr.docChanged) return value
            // Text typed at either edge stays outside the range that will be replaced.
            const from = tr.mapping.map(value.from, 1)
            const to = Math.max(from, tr.mapping.map(value.to, -1))
            return from === value.from && to === value.to ? value : { ...value, from, to }
          },
        },
        props: {
          decorations(state) {
            const diff = aiDiffPreviewKey.getState(state)
            if (!diff?.active) return null
            const decos: Decoration[] = []
            if (diff.from < diff.to) decos.push(Decoration.inline(diff.from, diff.to, { class: 'ai-diff-old' }))
            if (diff.newText) {
              decos.push(
                Decoration.widget(diff.to, () => newTextWidget(diff.newText), {
                  side: 1,
                  ignoreSelection: true,
                  key: `ai-diff-new:${diff.newText}`,
                }),
              )
            }
            return DecorationSet.create(state.doc, decos)
          },
        },
      }),
    ]
  },
})
