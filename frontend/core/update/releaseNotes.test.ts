import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { http, HttpResponse } from 'msw'
import { at, useMockService } from '@/test/msw'

const hostMock = vi.hoisted(() => ({ hostVersion: vi.fn() }))
vi.mock('@/core/host', () => hostMock)
const dialogs = vi.hoisted(() => [] as Array<Record<string, unknown>>)
vi.mock('@/core/feedback', () => ({ dialog: { success: (o: Record<string, unknown>) => dialogs.push(o) } }))

import { LAST_SEEN_KEY, releaseNotesMember, runReleaseNotes } from './releaseNotes'

const server = useMockService()
const member = releaseNotesMember()

function publish(version: string, changelog = '- 修复：保存\nfeat: 房间') {
  server.use(
    http.get(at('/api/desktop/release-notes'), ({ request }) => {
      expect(request.headers.get('accept')).toBe('application/json')
      expect(request.headers.get('authorization')).toBeNull()
      return HttpResponse.json({ data: { [member]: { version, changelog } }, message: 'ok' })
    }),
  )
}

beforeEach(() => {
  dialogs.length = 0
  localStorage.clear()
  localStorage.setItem('inkden_token', 'secret')
  hostMock.hostVersion.mockResolvedValue('0.51.0')
})
afterEach(() => vi.restoreAllMocks())

describe('release notes popup', () => {
  it('shows the notes of the running version once, and closing remembers it', async () => {
    publish('0.51.0')
    await runReleaseNotes()
    expect(dialogs).toHaveLength(1)
    expect(dialogs[0].positiveText).toBe('知道了')
    expect(dialogs[0].maskClosable).toBe(true)
    expect(localStorage.getItem(LAST_SEEN_KEY)).toBeNull()
    ;(dialogs[0].onPositiveClick as () => void)()
    expect(localStorage.getItem(LAST_SEEN_KEY)).toBe('0.51.0')
    await runReleaseNotes()
    expect(dialogs).toHaveLength(1)
  })

  it('notes of another version are not shown and leave the last-seen version alone', async () => {
    localStorage.setItem(LAST_SEEN_KEY, '0.50.1')
    publish('0.50.9')
    await runReleaseNotes()
    expect(dialogs).toHaveLength(0)
    expect(localStorage.getItem(LAST_SEEN_KEY)).toBe('0.50.1')
  })

  it('outside the host (no version) asks nothing; a failing service shows nothing', async () => {
    hostMock.hostVersion.mockResolvedValue('')
    await runReleaseNotes()
    hostMock.hostVersion.mockResolvedValue('0.51.0')
    server.use(http.get(at('/api/desktop/release-notes'), () => new HttpResponse(null, { status: 500 })))
    await runReleaseNotes()
    expect(dialogs).toHaveLength(0)
  })

  it('maps the operating system to its member', () => {
    expect(releaseNotesMember('MacIntel')).toBe('macos')
    expect(releaseNotesMember('Win32')).toBe('windows')
    expect(releaseNotesMember('Linux x86_64')).toBe('linux')
  })
})
