// Friends, live messages, the notification centre and announcements end to end: two writers in two browser
// contexts against a fresh local service. One finds the other and sends a request, the other accepts; they open a
// conversation and exchange messages that arrive live, with the sender's own answer held back so the channel event
// comes first. Then the message centre (detail, action, delete, all read), the bell following an in-app link, and
// an announcement whose hostile HTML must stay inert.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { startService } from './lib/service.mjs'
import { call as callService } from './lib/call.mjs'
import { launchBrowser, newContext } from './lib/browser.mjs'

const DEMO = { username: '13800138000', password: 'inkden-demo-2024' }
const SECOND_PHONE = '13900139003' // 南山有雪: no seeded relation with the demo writer

let svc, browser, A, B

function start() {
  const dir = process.env.INKDEN_E2E_FRONTEND
  const args = ['--test-hooks']
  return startService(dir ? { frontend: false, args: ['--frontend', dir, ...args] } : { args })
}

/** A raw service call as the writer holding `token` (null: signed out); resolves to the envelope's data. */
const call = (token, method, path, body) => callService(svc, token, method, path, body)

async function session(token) {
  return { token, user: await call(token, 'GET', '/api/v1/user') }
}

async function signInDemo() {
  const auth = await call(null, 'POST', '/api/v1/authorizations', DEMO)
  return session(auth.access_token)
}

/** Signs a seeded writer in with an SMS code, read from the service log (there is no SMS gateway). */
async function signInBySms(phone) {
  const { key } = await call(null, 'POST', '/api/v1/verificationCodes', { phone })
  const [, code] = await svc.waitForLog(new RegExp(`SMS code for ${phone}: (\\d{4})`))
  const auth = await call(null, 'POST', '/api/v1/authorizations/sms', { verification_key: key, verification_code: code })
  return session(auth.access_token)
}

async function writer(s) {
  const context = await newContext(browser, svc.baseUrl)
  await context.addInitScript(
    ([token, user]) => {
      localStorage.setItem('inkden_token', token)
      localStorage.setItem('inkden_user', user)
    },
    [s.token, JSON.stringify(s.user)],
  )
  const page = await context.newPage()
  const dialogs = []
  page.on('dialog', (d) => {
    dialogs.push(d.message())
    void d.dismiss()
  })
  return { ...s, context, page, dialogs }
}

/** Texts of the chat bubbles on a page. */
function bubbles(page) {
  return page.$$eval('.chat-message .bubble', (els) => els.map((e) => e.textContent.trim()))
}

async function waitForBubbles(page, expected, ms = 15000) {
  const end = Date.now() + ms
  let last
  for (;;) {
    last = await bubbles(page)
    if (JSON.stringify(last) === JSON.stringify(expected)) return
    if (Date.now() > end) throw new Error(`chat shows ${JSON.stringify(last)}, expected ${JSON.stringify(expected)}`)
    await new Promise((r) => setTimeout(r, 200))
  }
}

before(async () => {
  svc = await start()
  browser = await launchBrowser()
  A = await writer(await signInDemo())
  B = await writer(await signInBySms(SECOND_PHONE))
})

after(async () => {
  await A?.context.close()
  await B?.context.close()
  await browser?.close()
  await svc?.stop()
})

describe('friends and live messages', () => {
  it('request, accept, then messages arrive live both ways, each shown once', { timeout: 180000 }, async () => {
    // A searches for B by name and sends a request.
    await A.page.goto(`${svc.baseUrl}/#/friends`)
    await A.page.getByRole('button', { name: '添加好友' }).click()
    await A.page.locator('.add-friend-search').fill('南山')
    const result = A.page.locator(`.search-results .person[data-user-id="${B.user.id}"]`)
    await result.waitFor()
    assert.doesNotMatch(await A.page.locator('.add-friend-dialog').textContent(), /1390013900/)
    await result.getByRole('button', { name: '加好友' }).click()
    await A.page.getByText('请求已发出').waitFor()
    await result.waitFor({ state: 'detached' })
    await A.page.keyboard.press('Escape')

    // B sees the request and accepts.
    await B.page.goto(`${svc.baseUrl}/#/friends`)
    await B.page.getByText('好友请求 · 1').waitFor()
    await B.page.locator('.request').filter({ hasText: A.user.name }).getByRole('button', { name: '接受' }).click()
    await B.page.getByText('已接受').waitFor()
    await B.page.locator(`.friend[data-user-id="${A.user.id}"]`).waitFor()

    // A's list now holds B; A opens the conversation and B opens it too.
    await A.page.reload()
    await A.page.locator(`.friend[data-user-id="${B.user.id}"]`).click()
    await A.page.getByText('说点什么吧').waitFor()
    await B.page.reload()
    await B.page.locator('.conversation').filter({ hasText: A.user.name }).click()
    await B.page.getByText('说点什么吧').waitFor()

    // A's own send answer is held back, so the channel event reaches A first; A still shows the message once.
    await A.page.route('**/api/mobile/social/conversations/*/messages', async (route) => {
      if (route.request().method() === 'POST') await new Promise((r) => setTimeout(r, 1500))
      await route.continue()
    })
    await A.page.locator('.composer-input').fill('今晚一起写第三章？')
    await A.page.locator('.composer-input').press('Control+Enter')
    await waitForBubbles(B.page, ['今晚一起写第三章？'])
    await waitForBubbles(A.page, ['今晚一起写第三章？'])
    await A.page.getByRole('button', { name: '发送', exact: true }).waitFor()
    await new Promise((r) => setTimeout(r, 500))
    assert.deepEqual(await bubbles(A.page), ['今晚一起写第三章？'])
    assert.equal(await A.page.locator('.chat-message.mine').count(), 1)

    // B answers; it arrives live at A.
    await B.page.locator('.composer-input').fill('好，十点见')
    await B.page.getByRole('button', { name: '发送', exact: true }).click()
    await waitForBubbles(A.page, ['今晚一起写第三章？', '好，十点见'])
    await waitForBubbles(B.page, ['今晚一起写第三章？', '好，十点见'])
    assert.equal(await A.page.locator('.conversation.active .conversation-preview').textContent(), '好，十点见')

    // Messages read live in the open conversation are read on the service too: after a reload no badge counts them.
    const unreadOfA = async () =>
      (await call(A.token, 'GET', '/api/mobile/social/conversations')).items.find((c) => c.others.some((o) => o.id === B.user.id))
        .unread_count
    await B.page.locator('.composer-input').fill('别迟到')
    await B.page.getByRole('button', { name: '发送', exact: true }).click()
    await waitForBubbles(A.page, ['今晚一起写第三章？', '好，十点见', '别迟到'])
    const end = Date.now() + 15000
    while ((await unreadOfA()) !== 0 && Date.now() < end) await new Promise((r) => setTimeout(r, 200))
    assert.equal(await unreadOfA(), 0)
    await A.page.reload()
    await A.page.locator('.conversation').filter({ hasText: B.user.name }).waitFor()
    assert.equal(await A.page.locator('.conversation .unread-badge').count(), 0)
  })
})

describe('message centre, bell and announcements', () => {
  it('detail and action, delete, all read; the bell follows an in-app link', { timeout: 120000 }, async () => {
    const page = A.page
    await page.unroute('**/api/mobile/social/conversations/*/messages')
    await page.goto(`${svc.baseUrl}/#/notifications`)
    const accepted = page.locator('.notification').filter({ hasText: `${B.user.name} 通过了你的好友请求` })
    await accepted.click()
    const detail = page.locator('.notification-detail')
    await detail.getByText('好友通过 · ').waitFor()
    await detail.getByRole('button', { name: '查看好友' }).click()
    await page.waitForURL(/#\/friends$/)

    await page.goto(`${svc.baseUrl}/#/notifications`)
    const welcome = page.locator('.notification').filter({ hasText: '欢迎来到墨巢' })
    await welcome.locator('.delete-button').click()
    await page.locator('.n-dialog').getByRole('button', { name: '删除' }).click()
    await page.getByText('已删除').waitFor()
    await welcome.waitFor({ state: 'detached' })
    const listed = await call(A.token, 'GET', '/api/mobile/notifications?limit=100')
    assert.ok(!listed.items.some((n) => n.title === '欢迎来到墨巢'))

    await page.getByRole('button', { name: '全部已读' }).click()
    await page.getByText('已全部标记为已读').waitFor()
    assert.equal(await page.locator('.notification.unread').count(), 0)
    assert.equal((await call(A.token, 'GET', '/api/mobile/notifications/unread-count')).count, 0)

    // A new notification with an in-app link: the bell opens the named route with the id as its own parameter.
    await call(A.token, 'POST', '/api/dev/notifications', { type: 'system', title: '去看看练习话题', link: 'practiceTopic:42?from=notice' })
    await page.reload()
    await page.locator('.bell-button').click()
    await page.locator('.bell-item').filter({ hasText: '去看看练习话题' }).click()
    await page.waitForURL(/#\/practice\/topics\/42\?from=notice$/)
  })

  it('an announcement shows its formatting while its script, handler and frame stay inert', { timeout: 60000 }, async () => {
    const page = A.page
    await page.goto(`${svc.baseUrl}/#/announcements`)
    const card = page.locator('.announcement-card').filter({ hasText: '「夏夜」同题微小说挑战' })
    await card.click()
    const content = page.locator('.announcement-detail .announcement-html')
    await content.locator('strong').filter({ hasText: '「夏夜」' }).waitFor()
    assert.equal(await content.locator('li').count(), 2)
    for (const selector of ['script', 'iframe', '[onerror]'])
      assert.equal(await content.locator(selector).count(), 0, selector)
    assert.equal(await page.evaluate(() => window.__injected), undefined)
    assert.deepEqual(A.dialogs, [])
    await page.locator('.announcement-detail').getByRole('button', { name: '阅读原文' }).waitFor()
    await card.locator('.views').filter({ hasText: '1 浏览' }).waitFor()
    // Expired ones are marked as such.
    assert.ok((await page.locator('.announcement-card.expired').count()) >= 3)
  })
})
