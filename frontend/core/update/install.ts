// Download-and-install with a percentage: shared by the update toast and the about page.
import type { Update, UpdateEvent } from '@/core/host'

export interface InstallProgress {
  /** Percent received, rounded down; only reported while the total length is known. */
  onPercent(percent: number): void
  onFinished(): void
}

export async function installWithProgress(update: Update, progress: InstallProgress): Promise<void> {
  let total = 0
  let received = 0
  await update.downloadAndInstall((event: UpdateEvent) => {
    if (event.event === 'Started') {
      total = event.data?.contentLength ?? 0
    } else if (event.event === 'Progress') {
      received += event.data.chunkLength
      if (total > 0) progress.onPercent(Math.min(100, Math.floor((received / total) * 100)))
    } else if (event.event === 'Finished') {
      progress.onFinished()
    }
  })
}
