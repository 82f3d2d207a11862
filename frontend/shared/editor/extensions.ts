// The extension set of the writing surface.
import type { AnyExtension } from '@tiptap/core'
import StarterKit from '@tiptap/starter-kit'
import { TaskItem, TaskList } from '@tiptap/extension-list'
import { TableKit } from '@tiptap/extension-table'
import Image from '@tiptap/extension-image'
import { Placeholder } from '@tiptap/extensions'
import { SettingReference } from './settingReference'
import { AiDiffPreview } from './aiDiffPreview'
import { SettingMentionTrigger, type MentionHandlers } from './settingPicker'

export interface SurfaceExtensionOptions {
  placeholder?: () => string
  bookId?: () => number | null
  mentionHandlers?: MentionHandlers | null
}

export function surfaceExtensions(options: SurfaceExtensionOptions = {}): AnyExtension[] {
  return [
    StarterKit.configure({
      heading: { levels: [1, 2, 3] },
      // Markdown has no underline; keep the document to what the stored text can hold.
      underline: false,
      link: {
        openOnClick: false,
        autolink: true,
        linkOnPaste: true,
        defaultProtocol: 'https',
        HTMLAttributes: { target: '_blank', rel: 'noopener noreferrer nofollow' },
      },
    }),
    TaskList,
    TaskItem.configure({ nested: true }),
    TableKit.configure({ table: { resizable: true } }),
    Image.configure({ inline: false, allowBase64: false, HTMLAttributes: { class: 'md-image', loading: 'lazy' } }),
    Placeholder.configure({ placeholder: () => options.placeholder?.() ?? '' }),
    SettingReference.configure({ bookId: options.bookId ?? (() => null) }),
    AiDiffPreview,
    SettingMentionTrigger.configure({ handlers: options.mentionHandlers ?? null }),
  ]
}
