// Sign-in calls of the service (`/api/v1/...`; only the QR calls and legal documents are enveloped).
import { api, type ApiEnvelope } from '@/core/http'

/** The current writer's record as the service sends it; other areas read further fields. */
export interface UserRecord {
  id: number
  name: string
  avatar?: string | null
  is_author?: boolean
  is_admin?: boolean
  [field: string]: unknown
}

export interface QrTicket {
  ticket: string
  qr_url: string
  ttl_seconds: number
  /** Proves to the service that a poll comes from the client that created the ticket; kept in memory only. */
  poll_secret?: string
}

export type QrStatus = 'pending' | 'scanned' | 'confirmed' | 'used' | 'expired'

export interface QrPollResult {
  status: QrStatus
  access_token?: string
}

export interface LegalDocument {
  name?: string
  content?: string
}

/** Ids of the legal documents among the service's conventions. */
export const CONVENTION_IDS = { agreement: 4, privacy: 3 } as const

export const QR_DEVICE_LABEL = '桌面端 · macOS'

export async function loginByPassword(username: string, password: string): Promise<string> {
  const res = await api.post<{ access_token: string }>('/api/v1/authorizations', { username, password })
  return res.data.access_token
}

/** Asks the service to text a code; returns the verification key that goes with it. */
export async function requestSmsCode(phone: string): Promise<string> {
  const res = await api.post<{ key: string }>('/api/v1/verificationCodes', { phone })
  return res.data.key
}

export async function loginBySms(verificationKey: string, verificationCode: string): Promise<string> {
  const res = await api.post<{ access_token: string }>('/api/v1/authorizations/sms', {
    verification_key: verificationKey,
    verification_code: verificationCode,
  })
  return res.data.access_token
}

export async function getCurrentUser(): Promise<UserRecord> {
  const res = await api.get<UserRecord>('/api/v1/user')
  return res.data
}

export async function revokeCurrentToken(): Promise<void> {
  await api.delete('/api/v1/authorizations/current')
}

export async function createQrTicket(): Promise<QrTicket> {
  const res = await api.post<ApiEnvelope<QrTicket>>('/api/v1/qr-login/create', { device_label: QR_DEVICE_LABEL })
  const data = res.data?.data
  if (!data) throw new Error('no ticket')
  return data
}

export async function pollQrTicket(ticket: string, pollSecret?: string): Promise<QrPollResult | undefined> {
  const params = pollSecret ? { ticket, poll_secret: pollSecret } : { ticket }
  const res = await api.get<ApiEnvelope<QrPollResult>>('/api/v1/qr-login/poll', { params })
  return res.data?.data
}

export async function getConvention(id: number): Promise<LegalDocument> {
  const res = await api.get<ApiEnvelope<LegalDocument>>(`/api/mobile/conventions/${id}`)
  return res.data?.data ?? {}
}
