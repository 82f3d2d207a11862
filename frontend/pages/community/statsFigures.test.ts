import { describe, expect, it } from 'vitest'
import type { Book } from '@/api/books'
import { bookProgress, thousands, totalWords } from './statsFigures'

const book = (id: number, words: number) => ({ id, name: `书${id}`, words_count: words }) as Book

describe('statistics figures', () => {
  it('takes the larger of the books and the activity', () => {
    expect(totalWords([book(1, 300), book(2, 200)], { total_words: 400 })).toBe(500)
    expect(totalWords([book(1, 300)], { total_words: 1200 })).toBe(1200)
    expect(totalWords([], null)).toBe(0)
    expect(thousands(1234567)).toBe('1,234,567')
  })

  it('ranks the 8 largest books with bars relative to the largest, at least 2 per cent', () => {
    const books = [book(1, 10), book(2, 1000), book(3, 0), ...Array.from({ length: 8 }, (_, i) => book(10 + i, 500 - i))]
    const rows = bookProgress(books)
    expect(rows).toHaveLength(8)
    expect(rows[0]).toMatchObject({ words: 1000, width: 100 })
    expect(rows[1]).toMatchObject({ words: 500, width: 50 })
    expect(rows.map((r) => r.book.id)).not.toContain(3)
    expect(bookProgress([book(1, 0)])[0].width).toBe(2) // an empty largest book still divides by 1
  })
})
