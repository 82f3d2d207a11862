// The hub's recent-chapter list, gathered from the structures of the writer's first books.
import type { Book } from '@/api/books'
import type { BookStructure } from '@/api/chapters'

export interface RecentChapter {
  id: number
  name: string
  words_count: number
  updated_at?: string
  book_id: number
  book_name: string
}

/** Every chapter of the given structures, newest `updated_at` first (compared as text; missing last), at most 6. */
export function collectRecentChapters(
  loaded: readonly { book: Pick<Book, 'id' | 'name'>; structure: BookStructure }[],
  limit = 6,
): RecentChapter[] {
  const all: RecentChapter[] = []
  for (const { book, structure } of loaded) {
    for (const v of structure.volumes ?? []) {
      for (const c of v.chapters ?? []) {
        all.push({
          id: c.id,
          name: c.name,
          words_count: c.words_count,
          updated_at: c.updated_at,
          book_id: book.id,
          book_name: book.name,
        })
      }
    }
  }
  all.sort((a, b) => {
    const x = a.updated_at ?? ''
    const y = b.updated_at ?? ''
    return x < y ? 1 : x > y ? -1 : 0
  })
  return all.slice(0, limit)
}
