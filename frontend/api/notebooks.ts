// Quick notes (闪念) and custom notebooks.
import { api, type ApiEnvelope } from '@/core/http'

export interface QuickNote {
  id: number
  content: string
  book_id: number | null
  source?: string
  pinned_at?: string | null
  created_at?: string
}

export interface CustomNotebook {
  id: number
  name: string
  description?: string
  color?: string
  cover?: string
  notes_count?: number
  updated_at?: string
  deleted_at?: string
}

export async function createQuickNote(fields: { content: string; book_id?: number; source?: string }): Promise<QuickNote> {
  const res = await api.post<ApiEnvelope<QuickNote>>('/api/mobile/notes', fields)
  return res.data?.data as QuickNote
}

export async function listCustomNotebooks(): Promise<CustomNotebook[]> {
  const res = await api.get<ApiEnvelope<{ items?: CustomNotebook[] }>>('/api/mobile/custom-notebooks')
  return res.data?.data?.items ?? []
}

export async function createCustomNotebook(fields: {
  name: string
  description?: string
  color?: string
}): Promise<CustomNotebook> {
  const res = await api.post<ApiEnvelope<{ notebook?: CustomNotebook }>>('/api/mobile/custom-notebooks', fields)
  return res.data?.data?.notebook as CustomNotebook
}
