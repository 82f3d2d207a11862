// With the service gone mid-session every message the writer reads is Chinese: the pages are opened while the
// service runs (so their code is loaded), the service is stopped, and then each page is used — the editor saves,
// 团子 and a character are asked something, a room is created, practice and friends reload, the about page
// checks for updates. Every toast, dialog and inline failure seen on the way is checked for English sentences.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { startService } from './lib/service.mjs'
import { call } from './lib/call.mjs'
import { launchBrowser, openSignedInPage } from './lib/browser.mjs'

const DEMO = { username: '13800138000', password: 'inkden-demo-2024' }
const NETWORK = '网络连接失败，请检查本地服务是否在运行'

// Words that are part of the product's Chinese texts; anything else in a run of two or more words is English.
const BRAND_WORDS = new Set(['AI', 'Agent', 'Markdown', 'PNG', 'TXT', 'DOCX', 'Word', 'Inkden', 'Ask', 'Edit', 'Q', 'A'])

/** Runs of two or more English words in `text`, brand words left out. */
export function englishSentences(text) {
  const runs = text.match(/[A-Za-z]+(?:[\s,.:;'’-]+[A-Za-z]+)+/g) ?? []
  return runs.filter((run) => run.split(/[^A-Za-z]+/).filter((w) => w && !BRAND_WORDS.has(w)).length >= 2)
}

// Everything shown in toasts, dialogs, modals and inline failure lines, recorded as it appears (toasts go away).
function recordMessages() {
  const seen = new Set()
  window.__inkdenSeen = seen
  const selector =
    '.n-message, .n-dialog, .n-modal, .n-notification, [role="dialog"], [role="alert"], [data-test="character-error"], .about-status, .state.error'
  const scan = () => {
    for (const el of document.querySelectorAll(selector)) {
      const text = (el.innerText ?? el.textContent ?? '').trim()
      if (text) seen.add(text)
    }
  }
  const start = () => new MutationObserver(scan).observe(document.documentElement, { subtree: true, childList: true, characterData: true })
  if (document.documentElement) start()
  else document.addEventListener('DOMContentLoaded', start)
}

let svc, browser, page, editorPage

before(async () => {
  const dir = process.env.INKDEN_E2E_FRONTEND
  svc = await startService(dir ? { frontend: false, args: ['--frontend', dir] } : {})
  browser = await launchBrowser()
  const auth = await call(svc, null, 'POST', '/api/v1/authorizations', DEMO)
  const session = { token: auth.access_token, user: await call(svc, auth.access_token, 'GET', '/api/v1/user') }
  page = await openSignedInPage(browser, svc, session)
  await page.context().addInitScript(recordMessages)
  // The editor gets a window of its own: reopened without the service it would have no chapter to type in.
  editorPage = await page.context().newPage()
  // The browser's own boxes would be English in the host; the interface must never raise one.
  page.context().on('dialog', (d) => {
    nativeDialogs.push(d.message())
    void d.dismiss()
  })
})
const nativeDialogs = []

after(async () => {
  await browser?.close()
  await svc?.stop()
})

const go = (route) => page.evaluate((r) => (location.hash = r), route)
const seen = async () => [
  ...(await page.evaluate(() => [...window.__inkdenSeen])),
  ...(await editorPage.evaluate(() => [...window.__inkdenSeen])),
]
const waitSeen = (fragment, on = page, timeout = 20000) =>
  on.waitForFunction((f) => [...window.__inkdenSeen].some((t) => t.includes(f)), fragment, { timeout })

test('the service stops while pages are open: every message is Chinese', { timeout: 240000 }, async () => {
  // Online: visit each page once so its code is in the document, and end in a character chat.
  await page.goto(`${svc.baseUrl}/#/workspace`)
  await page.locator('.n-layout, main').first().waitFor()
  await editorPage.goto(`${svc.baseUrl}/#/editor/1`)
  const surface = editorPage.locator('.editor-surface [contenteditable="true"]')
  await surface.waitFor({ timeout: 20000 })
  for (const [route, ready] of [
    ['#/ai-bot', '[data-test="composer"] textarea'],
    ['#/room', '.create-open'],
    ['#/practice', '[data-test="my-topics"]'],
    ['#/practice/my', '.practice-my, main'],
    ['#/friends', 'main'],
    ['#/about', '.about-check'],
    ['#/worldbuild/1', '[data-test="card-chat"]'],
  ]) {
    await go(route)
    await page.locator(ready).first().waitFor({ timeout: 20000 })
  }
  await page.locator('.setting-card', { hasText: '林远' }).locator('[data-test="card-chat"]').click()
  const chat = page.locator('.character-chat')
  await chat.getByText('说点什么开始吧').waitFor()

  await svc.stop()

  // Character chat: the stream's fetch fails.
  await chat.locator('[data-test="character-input"] textarea').fill('你是谁？')
  await chat.locator('[data-test="character-input"] textarea').press('Enter')
  await chat.locator('[data-test="character-error"]').waitFor()
  assert.equal((await chat.locator('[data-test="character-error"]').textContent()).trim(), NETWORK)
  await page.keyboard.press('Escape')

  // The chapter editor: the autosave fails.
  await surface.click()
  await editorPage.keyboard.press('Control+End')
  await editorPage.keyboard.type('断网时写下的字')
  await waitSeen('保存失败：', editorPage)

  // 团子: sending needs a conversation first, and then a stream.
  await go('#/ai-bot')
  const composer = page.locator('[data-test="composer"] textarea')
  await composer.waitFor()
  await composer.fill('今天写点什么？')
  await composer.press('Control+Enter')
  await page.waitForFunction(
    () => [...window.__inkdenSeen].some((t) => /^(创建失败|AI 出错|加载)/.test(t) || t.includes('网络连接失败')),
    null,
    { timeout: 20000 },
  )

  // Rooms: the list reloads, then a new room cannot be created.
  await go('#/room')
  await waitSeen('加载失败：')
  await page.locator('.create-open').click()
  await page.locator('.create-submit').click()
  await waitSeen('创建失败：')
  await page.keyboard.press('Escape')

  // Practice and friends reload.
  await go('#/practice/my')
  await waitSeen('加载失败：')
  await go('#/friends')
  await waitSeen('加载好友失败：')

  // The about page in a plain browser: no updater here, said in Chinese.
  await go('#/about')
  await page.locator('.about-check').click()
  await page.locator('.about-status').waitFor()
  assert.equal((await page.locator('.about-status').textContent()).trim(), '自动更新仅在桌面应用中可用')

  const texts = await seen()
  const english = texts.flatMap((t) => englishSentences(t).map((run) => `${run}  ←  ${t}`))
  assert.deepEqual(english, [], `English reached the writer:\n${english.join('\n')}`)
  assert.ok(texts.some((t) => t.includes(NETWORK)), `no network failure was shown at all:\n${texts.join('\n')}`)
  assert.deepEqual(nativeDialogs, [])
})

test('the English check itself', () => {
  assert.deepEqual(englishSentences('加载失败：Request failed with status code 500'), ['Request failed with status code'])
  assert.deepEqual(englishSentences('AI 出错：Failed to fetch'), ['Failed to fetch'])
  assert.deepEqual(englishSentences('导出 Markdown / PNG / DOCX 与 AI Agent'), [])
  assert.deepEqual(englishSentences('常见问题 Q&A · 墨巢 Inkden'), [])
})
