// Vitest set-up shared by every interface test: each test starts with empty local storage. Files that mount
// components or show toasts and dialogs get the UI kit's feedback code loaded before their tests (as it is once the
// first screen is up); pure logic files skip it, so a busy machine does not spend their hook time loading the kit.
import { readFileSync } from 'node:fs'
import { beforeAll, beforeEach, expect } from 'vitest'

const USES_KIT = /mount\(|@\/core\/feedback|toast|dialog|\.vue['"]/

function fileUsesKit(): boolean {
  const path = expect.getState().testPath
  if (!path) return true
  try {
    return USES_KIT.test(readFileSync(path, 'utf8'))
  } catch {
    return true
  }
}

if (fileUsesKit()) {
  beforeAll(async () => {
    let warm: (() => Promise<unknown>) | undefined
    try {
      warm = (await import('@/core/feedback')).warmFeedback
    } catch {
      return // the file replaces the feedback module with its own mock
    }
    await warm?.()
  })
}

beforeEach(() => {
  localStorage.clear()
})
