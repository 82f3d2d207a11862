// Shared steps of the chapter-editor end-to-end tests: a signed-in writer with a book and chapters on a fresh
// local service, and a browser page on the editor route.
import { startService } from './lib/service.mjs'
import { call } from './lib/call.mjs'
import { launchBrowser, newContext } from './lib/browser.mjs'

export const DEMO = { username: '13800138000', password: 'inkden-demo-2024' }

/** A fresh service; INKDEN_E2E_FRONTEND points it at another interface build when set. */
export function startEditorService() {
  const dir = process.env.INKDEN_E2E_FRONTEND
  return startService(dir ? { frontend: false, args: ['--frontend', dir] } : {})
}

/** Signs the demo writer in; resolves to { token, user }. */
export async function signIn(svc) {
  const auth = await call(svc, null, 'POST', '/api/v1/authorizations', DEMO)
  const token = auth.access_token
  const user = await call(svc, token, 'GET', '/api/v1/user')
  return { token, user }
}

/** A book with one chapter per entry of `chapters` ({name, content}); resolves to { bookId, chapterIds }. */
export async function makeBook(svc, token, chapters) {
  const book = await call(svc, token, 'POST', '/api/mobile/notebook/books', { name: '端到端测试之书', type: 1 })
  const chapterIds = []
  for (const c of chapters) {
    const created = await call(svc, token, 'POST', `/api/mobile/notebook/books/${book.id}/chapters`, {})
    await call(svc, token, 'PATCH', `/api/mobile/notebook/chapters/${created.id}`, { name: c.name, content: c.content })
    chapterIds.push(created.id)
  }
  return { bookId: book.id, chapterIds }
}

export function readChapter(svc, token, chapterId) {
  return call(svc, token, 'GET', `/api/mobile/notebook/chapters/${chapterId}`)
}

/** A browser context whose documents start signed in as `session`. */
export async function signedInContext(browser, svc, session) {
  const context = await newContext(browser, svc.baseUrl)
  await context.addInitScript(
    ([token, user]) => {
      localStorage.setItem('inkden_token', token)
      localStorage.setItem('inkden_user', user)
    },
    [session.token, JSON.stringify(session.user)],
  )
  return context
}

export { launchBrowser }

export const SURFACE = '.editor-surface [contenteditable="true"]'
export const STATUS = '[data-testid="save-status"]'

/** Opens the editor on a chapter and waits until its text is on screen. */
export async function openEditor(context, svc, bookId, chapterId, expectText) {
  const page = await context.newPage()
  await page.goto(`${svc.baseUrl}/#/editor/${bookId}/${chapterId}`)
  await page.locator(SURFACE).waitFor({ state: 'visible', timeout: 15000 })
  if (expectText) await page.locator(SURFACE).getByText(expectText).first().waitFor({ timeout: 10000 })
  return page
}

/** Puts the cursor at the end of the text and types. */
export async function typeAtEnd(page, text) {
  await page.locator(SURFACE).click()
  await page.keyboard.press('Control+End')
  await page.keyboard.type(text)
}

export function readStash(page, chapterId) {
  return page.evaluate((id) => {
    const raw = localStorage.getItem(`inkden_draft_${id}`)
    return raw ? JSON.parse(raw) : null
  }, chapterId)
}

export async function waitForStatus(page, text, timeout = 10000) {
  await page.locator(STATUS).filter({ hasText: text }).waitFor({ timeout })
}
