// Pure rules of the import wizard: file sizes, the proposed book name and the create request.
import type { ImportPayload, ImportVolume } from '@/api/notebooks'

/** "{n} B" under 1 KB, "{x.x} KB" under 1 MB, else "{x.xx} MB" (1 KB = 1,024 bytes). */
export function formatFileSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`
  return `${(bytes / 1024 / 1024).toFixed(2)} MB`
}

/** The file name without a .txt, .docx, .md or .text ending (any case), cut to 30 characters. */
export function bookNameFromFile(fileName: string): string {
  return Array.from(fileName.replace(/\.(txt|docx|md|text)$/i, ''))
    .slice(0, 30)
    .join('')
}

export interface ImportBookFields {
  name: string
  intro: string
  type: number
  category_id: number | null
}

/** The create request: volumes still holding chapters, in order, with names filled in. */
export function buildImportPayload(book: ImportBookFields, volumes: ImportVolume[]): ImportPayload {
  const intro = book.intro.trim()
  return {
    book: {
      name: book.name.trim(),
      ...(intro ? { intro } : {}),
      type: book.type,
      category_id: book.category_id ?? 0,
    },
    volumes: volumes
      .filter((v) => v.chapters.length > 0)
      .map((v) => ({
        name: v.name.trim() || '未命名卷',
        chapters: v.chapters.map((c) => ({ name: c.name.trim() || '未命名章节', content: c.content })),
      })),
  }
}
