// Outline calls: the writer's AI outlines, chapter synopsis edits, binding a book, importing into world building,
// and the book opener's recipe catalogue and generation.
import { api, type ApiEnvelope } from '@/core/http'

/** One character card of an outline; every field may be empty. */
export interface OutlineCharacter {
  name?: string
  role?: string
  archetype?: string
  frame?: string
  core?: string
  arc?: string
}

/** One chapter synopsis; `summary` may hold setting references `@[名字](setting:123)`. */
export interface OutlineChapter {
  /** 1-based chapter number; the position plus one when absent. */
  index?: number
  title?: string
  summary?: string
  key_events?: string[]
  archetype_used?: string
}

export interface OutlineBackgroundBlock {
  key?: string
  value?: string
}

/** Either a list of blocks, or an object whose values are text or lists of text. */
export type OutlineBackground = OutlineBackgroundBlock[] | Record<string, string | string[]>

export interface OutlineImportedCounts {
  characters?: number
  backgrounds?: number
}

/** `Outline`: an AI-generated story plan. List rows carry the row fields only. */
export interface Outline {
  id: number
  title?: string
  /** `pending`, `done`, `failed`; another value is shown raw. */
  status?: string
  logline?: string
  main_line?: string
  genre?: string
  chapters_count?: number
  created_at?: string
  book_name?: string
  book?: { id: number; name: string } | null
  characters?: OutlineCharacter[]
  chapters?: OutlineChapter[]
  background?: OutlineBackground
  imported_counts?: OutlineImportedCounts
}

export interface Pagination {
  current_page: number
  total: number
  last_page: number
}

export interface OutlinePage {
  items: Outline[]
  pagination: Pagination
}

export async function listMyOutlines(perPage = 20): Promise<OutlinePage> {
  const res = await api.get<ApiEnvelope<Partial<OutlinePage>>>('/api/mobile/outline/my', { params: { per_page: perPage } })
  const data = res.data?.data
  return {
    items: Array.isArray(data?.items) ? data.items : [],
    pagination: data?.pagination ?? { current_page: 1, total: 0, last_page: 1 },
  }
}

export async function getOutline(id: number): Promise<Outline> {
  const res = await api.get<ApiEnvelope<Outline>>(`/api/mobile/outline/${id}`)
  return res.data.data as Outline
}

export interface ChapterUpdate {
  chapter: Partial<OutlineChapter>
  mentions: unknown[]
}

/** `position` is the 0-based position in `chapters`. */
export async function updateOutlineChapter(
  id: number,
  position: number,
  fields: { summary: string; key_events: string[] },
): Promise<ChapterUpdate> {
  const res = await api.patch<ApiEnvelope<Partial<ChapterUpdate>>>(`/api/mobile/outline/${id}/chapters/${position}`, fields)
  const data = res.data?.data
  return { chapter: data?.chapter ?? {}, mentions: Array.isArray(data?.mentions) ? data.mentions : [] }
}

export interface BindResult {
  created: boolean
  book_id: number
  book_name: string
}

export type BindRequest = { mode: 'create' } | { mode: 'existing'; book_id: number }

export async function bindOutlineBook(id: number, request: BindRequest): Promise<BindResult> {
  const res = await api.post<ApiEnvelope<BindResult>>(`/api/mobile/outline/${id}/bind-book`, request)
  return res.data.data as BindResult
}

export type ImportType = 'character' | 'background'

/** Returns the message to show. */
export async function importOutlineToWorldbuild(
  id: number,
  types: ImportType[] = ['character', 'background'],
): Promise<string> {
  const res = await api.post<ApiEnvelope<{ message?: string }>>(`/api/mobile/outline/${id}/import-to-worldbuild`, { types })
  return res.data?.data?.message ?? res.data?.message ?? ''
}

/** Lens of a recipe: empty or absent counts as `both`. */
export type Lens = 'male' | 'female' | 'both'

export interface CharacterRecipe {
  id: number | string
  name: string
  tagline?: string
  behaviors?: string[]
  lens?: Lens[] | string[]
}

export interface ArchetypeRecipe {
  id: number | string
  name: string
  tagline?: string
  purpose?: string
  lens?: Lens[] | string[]
}

export interface GenreRecipe {
  id: number | string
  label: string
}

/** `OutlineRecipes`: the book opener's catalogue. */
export interface OutlineRecipes {
  characters: CharacterRecipe[]
  archetypes: ArchetypeRecipe[]
  genres: GenreRecipe[]
}

export async function getOutlineRecipes(): Promise<OutlineRecipes> {
  const res = await api.get<ApiEnvelope<Partial<OutlineRecipes>>>('/api/mobile/outline/recipes')
  const data = res.data?.data
  return {
    characters: Array.isArray(data?.characters) ? data.characters : [],
    archetypes: Array.isArray(data?.archetypes) ? data.archetypes : [],
    genres: Array.isArray(data?.genres) ? data.genres : [],
  }
}

export interface GenerateOutlineRequest {
  genre?: number | string
  main_line?: string
  archetype_ids: (number | string)[]
  character_ids: (number | string)[]
  book_id?: number
  extra: { title_hint: string; channel: number; target_words: number; mode: 'character' | 'event' }
}

/** Generation takes a while: up to four minutes. */
export const GENERATE_TIMEOUT_MS = 240_000

export async function generateOutline(request: GenerateOutlineRequest): Promise<Outline> {
  const res = await api.post<ApiEnvelope<Outline>>('/api/mobile/outline/generate', request, { timeout: GENERATE_TIMEOUT_MS })
  return res.data.data as Outline
}
