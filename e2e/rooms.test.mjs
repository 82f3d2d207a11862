// Sprint rooms end to end: two writers in two browser contexts. One opens a room and copies the invitation, which
// the other's clipboard detection recognises; the other joins by the four-character code; both mark ready, the
// host starts; each writes in a chapter while the other's room page follows the counts; the host ends and both
// see the same final ranking.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { startService } from './lib/service.mjs'
import { call } from './lib/call.mjs'
import { launchBrowser, newContext } from './lib/browser.mjs'

const DEMO = { username: '13800138000', password: 'inkden-demo-2024' }
const SECOND_PHONE = '13900139001'
const SURFACE = '.editor-surface [contenteditable="true"]'

let svc, browser, hostWriter, guestWriter
const browserDialogs = []

/** INKDEN_E2E_FRONTEND points the service at another interface build when set. */
function start() {
  const dir = process.env.INKDEN_E2E_FRONTEND
  return startService(dir ? { frontend: false, args: ['--frontend', dir] } : {})
}

async function session(token) {
  return { token, user: await call(svc, token, 'GET', '/api/v1/user') }
}

async function signInDemo() {
  const auth = await call(svc, null, 'POST', '/api/v1/authorizations', DEMO)
  return session(auth.access_token)
}

/** Signs a seeded writer in with an SMS code, read from the service log (there is no SMS gateway). */
async function signInBySms(phone) {
  const { key } = await call(svc, null, 'POST', '/api/v1/verificationCodes', { phone })
  const [, code] = await svc.waitForLog(new RegExp(`SMS code for ${phone}: (\\d{4})`))
  const auth = await call(svc, null, 'POST', '/api/v1/authorizations/sms', { verification_key: key, verification_code: code })
  return session(auth.access_token)
}

async function makeChapter(token, name) {
  const book = await call(svc, token, 'POST', '/api/mobile/notebook/books', { name: `${name}之书`, type: 1 })
  const chapter = await call(svc, token, 'POST', `/api/mobile/notebook/books/${book.id}/chapters`, {})
  await call(svc, token, 'PATCH', `/api/mobile/notebook/chapters/${chapter.id}`, { name, content: '开头已经写好的一句话。' })
  return { bookId: book.id, chapterId: chapter.id }
}

/** A writer's browser context (signed in, clipboard allowed) with one page. */
async function writer(s) {
  const context = await newContext(browser, svc.baseUrl)
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: svc.baseUrl })
  await context.addInitScript(
    ([token, user]) => {
      localStorage.setItem('inkden_token', token)
      localStorage.setItem('inkden_user', user)
    },
    [s.token, JSON.stringify(s.user)],
  )
  const page = await context.newPage()
  // Questions are the interface's own dialogs; a browser dialog would be a fault (recorded, then answered no).
  page.on('dialog', (d) => {
    browserDialogs.push(d.message())
    void d.dismiss()
  })
  return { ...s, context, page }
}

async function until(what, probe, ms = 30000) {
  const end = Date.now() + ms
  for (;;) {
    const v = await probe()
    if (v) return v
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
    await new Promise((r) => setTimeout(r, 250))
  }
}

/** The live ranking of a room page: [user_id, "N 字"] in screen order. */
function ranking(page) {
  return page.$$eval('[data-testid="ranking"] .rank-row', (rows) =>
    rows.map((r) => [Number(r.getAttribute('data-user-id')), r.querySelector('.rank-words')?.textContent?.trim() ?? '']),
  )
}

async function waitForRanking(page, expected) {
  let last
  await until(`ranking ${JSON.stringify(expected)}`, async () => {
    last = await ranking(page)
    return JSON.stringify(last) === JSON.stringify(expected)
  }).catch((err) => {
    throw new Error(`${err.message}; last seen ${JSON.stringify(last)}`)
  })
}

/** Within the same document (the sprint store lives on), goes to the chapter, types, and comes back to the room. */
async function writeInChapter(w, chapter, roomId, text) {
  await w.page.evaluate(([b, c]) => (location.hash = `#/editor/${b}/${c}`), [chapter.bookId, chapter.chapterId])
  await w.page.locator(SURFACE).getByText('开头已经写好的').first().waitFor({ timeout: 15000 })
  await w.page.locator(SURFACE).click()
  await w.page.keyboard.press('Control+End')
  await w.page.keyboard.type(text)
  // The store reports every 5 seconds; wait until the service holds the count before leaving the editor.
  const expected = text.replace(/\s/g, '').length
  await until('the count to reach the service', async () => {
    const { members } = await call(svc, w.token, 'GET', `/api/mobile/rooms/${roomId}`)
    return members.find((m) => m.user_id === w.user.id)?.words_delta === expected
  })
  await w.page.evaluate((id) => (location.hash = `#/room/${id}`), roomId)
  await w.page.locator('.own-strip').waitFor()
}

before(async () => {
  svc = await start()
  browser = await launchBrowser()
  hostWriter = await writer(await signInDemo())
  guestWriter = await writer(await signInBySms(SECOND_PHONE))
})

after(async () => {
  await hostWriter?.context.close()
  await guestWriter?.context.close()
  await browser?.close()
  await svc?.stop()
})

describe('a sprint between two writers', () => {
  it('invite, join by code, ready, start, write, follow live, end and see the same result', { timeout: 240000 }, async () => {
    const A = hostWriter
    const B = guestWriter
    const chapterA = await makeChapter(A.token, '甲章')
    const chapterB = await makeChapter(B.token, '乙章')

    // A opens a room from the list.
    await A.page.goto(`${svc.baseUrl}/#/room`)
    await A.page.getByRole('button', { name: '＋ 开新房间' }).click()
    await A.page.locator('.room-name-input input').fill('两人夜行')
    await A.page.getByRole('button', { name: '30 分钟' }).click()
    await A.page.getByRole('button', { name: '不限' }).click()
    await A.page.getByRole('button', { name: '创建并进入' }).click()
    await A.page.waitForURL(/#\/room\/\d+$/)
    const roomId = Number(/#\/room\/(\d+)$/.exec(A.page.url())[1])
    await A.page.locator('.detail-name').filter({ hasText: '两人夜行' }).waitFor()
    const code = (await A.page.locator('.code-pill').textContent()).trim()
    assert.match(code, /^[\u4e00-\u9fff]{4}$/)

    // A copies the invitation; B's shell recognises it from the clipboard.
    await A.page.getByRole('button', { name: '邀请', exact: true }).click()
    await A.page.getByRole('button', { name: '复制邀请口令' }).click()
    await A.page.getByText('已复制邀请口令，发给好友就行').waitFor()
    const invite = await A.page.evaluate(() => navigator.clipboard.readText())
    assert.equal(invite.split('\n')[2], `口令：${code}`)
    await A.page.keyboard.press('Escape')

    await B.page.goto(`${svc.baseUrl}/#/room`)
    await B.page.locator('.room-page').waitFor()
    await B.page.evaluate((text) => navigator.clipboard.writeText(text), invite)
    const offer = B.page.locator('.n-dialog').filter({ hasText: '检测到邀请口令' })
    await until('the invitation offer', async () => {
      await B.page.evaluate(() => window.dispatchEvent(new Event('focus')))
      return offer.isVisible()
    }, 15000)
    assert.match(await offer.textContent(), new RegExp(`两人夜行 （口令：${code}）正在 等待开车，要加入吗？`))
    await offer.getByRole('button', { name: '不了' }).click()

    // B joins by typing the four characters.
    await B.page.getByRole('button', { name: '成语进入' }).click()
    const cells = B.page.locator('.join-room-dialog .cell')
    for (const [i, ch] of Array.from(code).entries()) await cells.nth(i).fill(ch)
    await B.page.locator('.join-room-dialog .join-submit').click()
    await B.page.waitForURL(new RegExp(`#/room/${roomId}$`))
    await A.page.locator(`.member-cell[data-user-id="${B.user.id}"]`).waitFor()

    // Both mark ready; the host starts.
    await B.page.getByRole('button', { name: '我准备好了' }).click()
    await A.page.getByRole('button', { name: '我准备好了' }).click()
    await A.page.getByRole('button', { name: '发车（2/2）' }).click()
    await A.page.locator('.own-strip').waitFor({ timeout: 20000 })
    await B.page.locator('.own-strip').waitFor({ timeout: 20000 })
    await waitForRanking(A.page, [[A.user.id, '0 字'], [B.user.id, '0 字']])

    // B writes first: A's room page sees B pass.
    await writeInChapter(B, chapterB, roomId, '夜色 压城，他还在写')
    await waitForRanking(A.page, [[B.user.id, '9 字'], [A.user.id, '0 字']])
    await waitForRanking(B.page, [[B.user.id, '9 字'], [A.user.id, '0 字']])
    assert.equal((await B.page.locator('[data-testid="own-words"]').textContent()).trim(), '9')

    // Then A writes more: B's room page sees A overtake.
    await writeInChapter(A, chapterA, roomId, '风从北边来，吹动了整座城的灯火。')
    await waitForRanking(B.page, [[A.user.id, '16 字'], [B.user.id, '9 字']])
    await waitForRanking(A.page, [[A.user.id, '16 字'], [B.user.id, '9 字']])

    // The host ends the room; both see the result with the same ranking.
    await A.page.getByRole('button', { name: '结束房间' }).click()
    const question = A.page.locator('.n-dialog').filter({ hasText: '结束房间所有人都会被踢出，确认？' })
    await question.getByRole('button', { name: '结束房间' }).click()
    assert.deepEqual(browserDialogs, [])
    for (const w of [A, B]) {
      const result = w.page.locator('[data-testid="room-result"]')
      await result.locator('.result-row').first().waitFor({ timeout: 20000 })
      assert.equal((await result.locator('.result-title').textContent()).trim(), `战绩 · ${code}`)
      const rows = await result.locator('.result-row').evaluateAll((els) =>
        els.map((e) => [e.querySelector('.rank-mark').textContent.trim(), e.querySelector('.row-words').textContent.trim()]),
      )
      assert.equal(rows.length, 2)
      assert.deepEqual(rows.map((r) => r[0]), ['🥇', '🥈'])
      assert.match(rows[0][1], /^16 字 · \d+ 字\/分$/)
      assert.match(rows[1][1], /^9 字 · \d+ 字\/分$/)
      assert.ok(await result.locator('.result-row').first().getByText(A.user.name).isVisible())
      // The card is drawn: 750 × (320 + 2 × 96 + 130) layout pixels.
      const size = await result.locator('canvas').evaluate((c) => {
        const ratio = Math.min(2, window.devicePixelRatio || 1)
        return [c.width / ratio, c.height / ratio]
      })
      assert.deepEqual(size, [750, 642])
    }

    // Closing the result goes back to the room list.
    await B.page.locator('[data-testid="room-result"] .result-foot').getByRole('button', { name: '关闭' }).click()
    await B.page.waitForURL(/#\/room$/)
    // Esc closes it too.
    await A.page.keyboard.press('Escape')
    await A.page.waitForURL(/#\/room$/)
    assert.equal(await A.page.locator('[data-testid="room-result"]').count(), 0)
  })
})
