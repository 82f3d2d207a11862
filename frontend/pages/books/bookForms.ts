// Request building of the book dialogs.
import type { Book, BookPatch, NewBookFields } from '@/api/books'

export interface WizardForm {
  name: string
  type: number
  categoryId: number
  keywords: string[]
  targetWords: number
  oneLiner: string
  intro: string
}

export function emptyWizardForm(): WizardForm {
  return { name: '', type: 1, categoryId: 0, keywords: [], targetWords: 0, oneLiner: '', intro: '' }
}

/** The create request: name and channel always, every other field only when filled. */
export function buildCreateRequest(form: WizardForm): NewBookFields {
  const request: NewBookFields = { name: form.name.trim(), type: form.type }
  const intro = form.intro.trim()
  if (intro) request.intro = intro
  if (form.categoryId) request.category_id = form.categoryId
  if (form.targetWords) request.target_words = form.targetWords
  if (form.keywords.length) request.keywords = [...form.keywords]
  const oneLiner = form.oneLiner.trim()
  if (oneLiner) request.one_liner = oneLiner
  return request
}

export interface SettingsForm {
  name: string
  one_liner: string
  intro: string
  type: number
  category_id: number
  target_words: number
  serial_status: number
}

function asNumber(value: unknown, fallback: number): number {
  if (value === null || value === undefined || value === '') return fallback
  const n = Number(value)
  return Number.isFinite(n) ? n : fallback
}

/** The settings form filled from a book, with the defaults for missing fields. */
export function settingsFormFromBook(book: Partial<Book>): SettingsForm {
  return {
    name: book.name ?? '',
    one_liner: book.one_liner ?? '',
    intro: book.intro ?? '',
    type: asNumber(book.type, 1),
    category_id: asNumber(book.category_id, 0),
    target_words: asNumber(book.target_words, 0),
    // The service may send the status as text.
    serial_status: asNumber(book.serial_status, 0),
  }
}

export function buildSettingsPatch(form: SettingsForm): BookPatch {
  return {
    name: form.name.trim(),
    one_liner: form.one_liner,
    intro: form.intro,
    type: form.type,
    category_id: form.category_id,
    target_words: form.target_words,
    serial_status: form.serial_status,
  }
}
