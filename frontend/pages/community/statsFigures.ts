// The statistics page's figures from the writer's books and writing activity.
import type { Book } from '@/api/books'
import type { WritingActivity } from '@/api/profile'

export function thousands(n: number): string {
  return Math.round(n).toLocaleString('en-US')
}

/** The larger of the books' characters and the activity's total. */
export function totalWords(books: Book[], activity: WritingActivity | null): number {
  const fromBooks = books.reduce((s, b) => s + (Number(b.words_count) || 0), 0)
  return Math.max(fromBooks, activity?.total_words ?? 0)
}

/** The 8 books with the most characters, largest first, each with its bar width in per cent. */
export function bookProgress(books: Book[]): { book: Book; words: number; width: number }[] {
  const top = [...books]
    .map((book) => ({ book, words: Number(book.words_count) || 0 }))
    .sort((a, b) => b.words - a.words)
    .slice(0, 8)
  const largest = Math.max(1, top[0]?.words ?? 0)
  return top.map((t) => ({ ...t, width: Math.max(2, Math.round((t.words / largest) * 100)) }))
}
