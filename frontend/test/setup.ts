// Vitest set-up shared by every interface test: each test starts with empty local storage.
import { beforeEach } from 'vitest'

beforeEach(() => {
  localStorage.clear()
})
