// Room look-up by invitation code and joining, used by the shell's clipboard invitation detection.
import { api, type ApiEnvelope } from '@/core/http'

export interface InvitedRoom {
  id: number
  name: string
  status: string
  [field: string]: unknown
}

/** The room a four-character invitation code names, or null when the service knows none. */
export async function findRoomByCode(code: string): Promise<InvitedRoom | null> {
  const res = await api.get<ApiEnvelope<{ room?: InvitedRoom | null }>>(`/api/mobile/rooms/by-code/${encodeURIComponent(code)}`)
  return res.data?.data?.room ?? null
}

export async function joinInvitedRoom(roomId: number): Promise<void> {
  await api.post(`/api/mobile/rooms/${roomId}/join`)
}
