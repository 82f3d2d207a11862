// Pure helpers of the chapter tree: the change signature, in-place patching and reading the order on screen.
import type { BookStructure, ChapterSummary, Volume } from '@/api/chapters'

/** Names and counts of a structure in one string, so renames and live counts can be told apart from reshapes. */
export function structureSignature(structure: BookStructure | null | undefined): string {
  if (!structure) return ''
  const parts: string[] = []
  for (const v of structure.volumes ?? []) {
    parts.push(`v${v.id}:${v.name}`)
    for (const c of v.chapters ?? []) parts.push(`c${c.id}:${c.name}:${c.words_count}`)
  }
  return parts.join('|')
}

/** Copies names and word counts from `source` into `target` by id, leaving order and everything else alone. */
export function patchVolumes(target: Volume[], source: readonly Volume[]): void {
  const volumeNames = new Map<number, string>()
  const chapters = new Map<number, ChapterSummary>()
  for (const v of source) {
    volumeNames.set(v.id, v.name)
    for (const c of v.chapters ?? []) chapters.set(c.id, c)
  }
  for (const v of target) {
    const name = volumeNames.get(v.id)
    if (name !== undefined && name !== v.name) v.name = name
    for (const c of v.chapters) {
      const src = chapters.get(c.id)
      if (!src) continue
      if (src.name !== c.name) c.name = src.name
      if (src.words_count !== c.words_count) c.words_count = src.words_count
    }
  }
}

/**
 * The volume list as it stands on screen after a drop: every volume block in screen order with the chapter
 * rows of its list in screen order, each chapter taking that volume as its `volume_id` (null for volume 0).
 */
export function readScreenOrder(root: HTMLElement, current: readonly Volume[]): Volume[] {
  const volumesById = new Map(current.map((v) => [v.id, v]))
  const chaptersById = new Map<number, ChapterSummary>()
  for (const v of current) for (const c of v.chapters) chaptersById.set(c.id, c)
  const result: Volume[] = []
  const blocks = Array.from(root.children).filter((el) => el.classList.contains('volume-block')) as HTMLElement[]
  for (const block of blocks) {
    const id = Number(block.dataset.volumeId)
    const volume = volumesById.get(id)
    if (!volume) continue
    const list = block.querySelector<HTMLElement>('.chapter-list')
    const rows = list ? (Array.from(list.querySelectorAll('.chapter-row')) as HTMLElement[]) : []
    const chapters: ChapterSummary[] = []
    for (const row of rows) {
      const chapter = chaptersById.get(Number(row.dataset.chapterId))
      if (chapter) chapters.push({ ...chapter, volume_id: id === 0 ? null : id })
    }
    result.push({ ...volume, chapters })
  }
  return result
}
