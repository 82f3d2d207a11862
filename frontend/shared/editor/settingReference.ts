// The `settingReference` mark: a run of text that points at a world-building setting, drawn as a coloured chip.
import { Mark, mergeAttributes } from '@tiptap/core'
import { intAttr } from './markdown'

export interface SettingReferenceInput {
  id: number | null | undefined
  type?: string | null
  name: string | null | undefined
  bookId?: number | null
}

declare module '@tiptap/core' {
  interface Commands<ReturnType> {
    settingReference: {
      /** Insert `name` carrying the mark, then one plain space. Refused without an id or a name. */
      insertSettingReference: (ref: SettingReferenceInput) => ReturnType
    }
  }
}

export interface SettingReferenceOptions {
  /** The book stamped on references inserted without one. */
  bookId: () => number | null
}

/** Normalise a book id: absent, 0 or not a number means no book. */
export function normalBookId(value: unknown): number | null {
  const n = typeof value === 'number' ? value : Number(value)
  return Number.isFinite(n) && n > 0 ? n : null
}

export const SettingReference = Mark.create<SettingReferenceOptions>({
  name: 'settingReference',
  inclusive: false,
  // Keep the chip outside other marks so it is written as one element.
  priority: 1100,

  addOptions() {
    return { bookId: () => null }
  },

  addAttributes() {
    return {
      id: {
        default: null,
        parseHTML: (el) => intAttr(el, 'data-id'),
        renderHTML: (attrs) => ({ 'data-id': attrs.id == null ? '' : String(attrs.id) }),
      },
      type: {
        default: 'character',
        parseHTML: (el) => el.getAttribute('data-type') || 'character',
        renderHTML: (attrs) => ({ 'data-type': attrs.type || 'character' }),
      },
      name: {
        default: '',
        parseHTML: (el) => el.getAttribute('data-name') || el.textContent || '',
        renderHTML: (attrs) => ({ 'data-name': attrs.name ?? '' }),
      },
      bookId: {
        default: null,
        parseHTML: (el) => intAttr(el, 'data-book-id'),
        renderHTML: (attrs) => (attrs.bookId == null ? {} : { 'data-book-id': String(attrs.bookId) }),
      },
    }
  },

  parseHTML() {
    return [{ tag: 'setting-ref[data-id]' }]
  },

  renderHTML({ HTMLAttributes, mark }) {
    const type = (mark.attrs.type as string) || 'character'
    return ['setting-ref', mergeAttributes({ class: `setting-ref setting-ref-${type}` }, HTMLAttributes), 0]
  },

  addCommands() {
    return {
      insertSettingReference:
        (ref) =>
        ({ commands }) => {
          const name = (ref.name ?? '').toString()
          if (ref.id == null || !name) return false
          const bookId = ref.bookId != null ? normalBookId(ref.bookId) : this.options.bookId()
          return commands.insertContent([
            {
              type: 'text',
              text: name,
              marks: [{ type: this.name, attrs: { id: ref.id, type: ref.type || 'character', name, bookId } }],
            },
            { type: 'text', text: ' ' },
          ])
        },
    }
  },
})

export interface SettingReferenceClick {
  id: number
  type: string
  name: string
}

/** The reference a click landed in, when it points at a real setting (id above 0). */
export function settingReferenceAt(target: EventTarget | null, root: Element): SettingReferenceClick | null {
  if (!(target instanceof Element)) return null
  const el = target.closest('setting-ref')
  if (!el || !root.contains(el)) return null
  const id = intAttr(el, 'data-id')
  if (id == null || id <= 0) return null
  return {
    id,
    type: el.getAttribute('data-type') || 'character',
    name: el.getAttribute('data-name') || el.textContent || '',
  }
}
