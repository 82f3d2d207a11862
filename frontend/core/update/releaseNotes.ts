// After an update: once per version, the "what is new" dialog built from the release notes the service publishes
// for this operating system. It never shows an error.
import { h } from 'vue'
import { hostVersion } from '@/core/host'
import { dialog } from '@/core/feedback'
import { serviceUrl } from '@/core/http'
import { CATEGORY_STYLES, parseChangelog, type ChangeGroup } from './changelog'

export const LAST_SEEN_KEY = 'inkden_last_seen_version'
export const NOTES_DELAY_MS = 2000

/** The release-notes member for the operating system the interface runs on. */
export function releaseNotesMember(platform: string = navigator.platform): 'macos' | 'windows' | 'linux' {
  if (/mac/i.test(platform)) return 'macos'
  if (/win/i.test(platform)) return 'windows'
  return 'linux'
}

let scheduled = false

export function scheduleReleaseNotes(): () => void {
  if (scheduled) return () => undefined
  scheduled = true
  const timer = setTimeout(() => void runReleaseNotes(), NOTES_DELAY_MS)
  return () => clearTimeout(timer)
}

function markSeen(version: string): void {
  try {
    localStorage.setItem(LAST_SEEN_KEY, version)
  } catch {
    /* storage unavailable: the dialog may show again next time */
  }
}

export async function runReleaseNotes(): Promise<void> {
  try {
    const version = await hostVersion()
    if (!version || version === localStorage.getItem(LAST_SEEN_KEY)) return
    const res = await fetch(serviceUrl('/api/desktop/release-notes'), { headers: { Accept: 'application/json' } })
    if (!res.ok) return
    const body = (await res.json()) as { data?: Record<string, { version?: unknown; changelog?: unknown }> }
    const notes = body?.data?.[releaseNotesMember()]
    if (!notes || typeof notes.changelog !== 'string' || notes.version !== version) return
    showReleaseNotes(version, parseChangelog(notes.changelog))
  } catch (err) {
    console.warn('[ReleaseNotesPopup] failed', err)
  }
}

function showReleaseNotes(version: string, groups: ChangeGroup[]): void {
  let done = false
  const seen = (): void => {
    if (done) return
    done = true
    markSeen(version)
  }
  dialog.success({
    title: () =>
      h('span', { class: 'release-notes-title' }, [
        '本次更新 ',
        h(
          'span',
          {
            class: 'release-notes-version',
            style:
              'background: linear-gradient(90deg, var(--brand-primary, #a23b33), #FF6B9D); -webkit-background-clip: text; background-clip: text; color: transparent; font-weight: 700',
          },
          `v${version}`,
        ),
      ]),
    content: () =>
      h(
        'div',
        { class: 'release-notes-body', style: 'max-height: 360px; overflow-y: auto' },
        groups.map((g) => {
          const style = CATEGORY_STYLES[g.category]
          return h('section', { class: `release-notes-group release-notes-${g.category}`, style: 'margin: 8px 0' }, [
            h(
              'span',
              {
                class: 'release-notes-pill',
                style: `display: inline-block; padding: 2px 10px; border-radius: 999px; font-size: 12px; color: ${style.color}; background: ${style.background}`,
              },
              style.title,
            ),
            h('ul', { style: 'margin: 6px 0 0; padding-left: 20px' }, g.lines.map((line) => h('li', line))),
          ])
        }),
      ),
    positiveText: '知道了',
    maskClosable: true,
    onPositiveClick: seen,
    onClose: seen,
    onMaskClick: seen,
    onEsc: seen,
    onAfterLeave: seen,
  })
}
