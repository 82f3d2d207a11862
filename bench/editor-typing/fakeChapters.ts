// Stands in for the chapter calls during the typing bench: one chapter whose text the runner chooses, saves
// answered at once. Everything else is the real module.
export * from '../../frontend/api/chapters'
import type { BookStructure, Chapter, ChapterPatch } from '../../frontend/api/chapters'

let content = ''
let version = 0

export function setBenchChapter(text: string): void {
  content = text
  version = 0
}

export async function getStructure(): Promise<BookStructure> {
  return {
    book: { name: '基准之书', words_count: content.length },
    volumes: [{ id: 0, name: '', chapters: [{ id: 1, name: '第一章', words_count: content.length }] }],
  }
}

export async function getChapter(id: number): Promise<Chapter> {
  return { id, name: '第一章', content, target_words: 3000, updated_at: new Date(Date.UTC(2024, 0, 1)).toISOString() }
}

export async function updateChapter(id: number, fields: ChapterPatch): Promise<Chapter> {
  if (typeof fields.content === 'string') content = fields.content
  version++
  return { id, name: fields.name ?? '第一章', content, updated_at: new Date(Date.UTC(2024, 0, 2) + version).toISOString() }
}
