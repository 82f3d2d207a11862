// Stands in for the chapter AI calls during the typing bench: the reference suggestions of a long chapter are
// loaded (names that occur all through the bench text, so the page marks many places while the writer types).
// Everything else is the real module.
export * from '../../frontend/api/chapterAi'
import type { ChapterSuggestion } from '../../frontend/api/chapterAi'

const NAMES: Array<[string, string]> = [
  ['林月', 'character'],
  ['更夫', 'character'],
  ['馄饨摊', 'place'],
  ['营帐', 'place'],
  ['剑柄', 'item'],
]

export async function listChapterSuggestions(): Promise<{ items: ChapterSuggestion[]; total: number }> {
  const items = NAMES.map(([name, type], i) => ({
    id: i + 1,
    setting_id: 100 + i,
    setting_name: name,
    setting_type: type,
    suggested_name: name,
    is_new: false,
    context_snippet: name,
    source: 'rule',
  }))
  return { items, total: items.length }
}
