// Vitest set-up shared by every interface test: each test starts with empty local storage, and toasts and dialogs
// show at once (their code is loaded before the tests, as it is once the first screen is up).
import { beforeAll, beforeEach } from 'vitest'
import { warmFeedback } from '@/core/feedback'

beforeAll(async () => {
  await warmFeedback()
})

beforeEach(() => {
  localStorage.clear()
})
