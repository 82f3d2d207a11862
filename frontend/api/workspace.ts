// The day's quote and writing challenge shown on the workspace.
import { api, type ApiEnvelope } from '@/core/http'

export interface DailyQuote {
  content: string
  source?: string
}

export interface DailyChallenge {
  title: string
  /** Plain text, or JSON describing the prompt. */
  content?: string
}

/** Today's quote, or null when the service has none. */
export async function getDailyQuote(): Promise<DailyQuote | null> {
  const res = await api.get<ApiEnvelope<DailyQuote | null>>('/api/mobile/daily/quote')
  return res.data?.data ?? null
}

/** Today's challenge, or null when the service has none. */
export async function getDailyChallenge(): Promise<DailyChallenge | null> {
  const res = await api.get<ApiEnvelope<DailyChallenge | null>>('/api/mobile/daily/challenge')
  return res.data?.data ?? null
}
