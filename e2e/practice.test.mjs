// Practice end to end against a fresh local service: the hub leads to a type and its writing page; the draft
// survives a reload and is gone after the submission; the author buys a score and a guidance (8 points); a second
// writer likes, bookmarks and comments; the author follows the bell back to the work; the daily card and the
// challenge tabs; the whole work and a selected passage shared as PNG downloads.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { startService } from './lib/service.mjs'
import { call as callService } from './lib/call.mjs'
import { launchBrowser, newContext } from './lib/browser.mjs'

const DEMO = { username: '13800138000', password: 'inkden-demo-2024' }
const SECOND_PHONE = '13900139003'
const TITLE = '夜市/收摊'
const BODY = '雨停了，夜市的灯笼一盏一盏暗下去。\n我听见自己的脚步在空巷里留下回声，像有人跟在身后。\n卖糖水的阿婆把最后一碗递给我，说不要钱了。'

let svc, browser, A, B

function start() {
  const dir = process.env.INKDEN_E2E_FRONTEND
  const args = ['--test-hooks']
  return startService(dir ? { frontend: false, args: ['--frontend', dir, ...args] } : { args })
}

const call = (token, method, path, body) => callService(svc, token, method, path, body)

async function session(token) {
  return { token, user: await call(token, 'GET', '/api/v1/user') }
}

async function signInBySms(phone) {
  const { key } = await call(null, 'POST', '/api/v1/verificationCodes', { phone })
  const [, code] = await svc.waitForLog(new RegExp(`SMS code for ${phone}: (\\d{4})`))
  const auth = await call(null, 'POST', '/api/v1/authorizations/sms', { verification_key: key, verification_code: code })
  return session(auth.access_token)
}

async function writer(s) {
  const context = await newContext(browser, svc.baseUrl, { acceptDownloads: true })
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

const points = async (w) => (await call(w.token, 'GET', '/api/mobile/me/profile')).stats.points

/** Width and height of a PNG file. */
function pngSize(bytes) {
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)]
}

let topicId = 0

before(async () => {
  svc = await start()
  browser = await launchBrowser()
  const auth = await call(null, 'POST', '/api/v1/authorizations', DEMO)
  A = await writer(await session(auth.access_token))
  B = await writer(await signInBySms(SECOND_PHONE))
})

after(async () => {
  await A?.context.close()
  await B?.context.close()
  await browser?.close()
  await svc?.stop()
})

describe('practice', () => {
  it('hub → type → write with a restored draft → submit → score and guidance', { timeout: 180000 }, async () => {
    const page = A.page
    await page.goto(`${svc.baseUrl}/#/practice`)
    await page.getByText('11 种练笔题型 · AI 评分 · 写够每一日').waitFor()
    await page.locator('[data-test="daily-card"]').waitFor()
    assert.match(await page.locator('[data-test="all-types"] h2').textContent(), /全部题型\s*11/)
    assert.equal(await page.locator('[data-test="all-types"] .type-card[data-url="poem"] .type-glyph').textContent(), '诗')
    await page.locator('[data-test="all-types"] .type-card[data-url="scene"]').click()
    await page.waitForURL(/#\/practice\/types\/scene$/)
    await page.getByText('本期题目').waitFor()
    await page.getByText('还没有作品，第一个写完的就是榜首').waitFor()
    // The scene prompt renders as labelled fields with the words as bullets.
    const current = page.locator('[data-test="current-practice"]')
    await current.locator('.prompt-row[data-key="words"] .prompt-label').getByText('关键词').waitFor()
    assert.equal(await current.locator('.prompt-row[data-key="words"] li').count(), 3)
    await page.locator('.n-tabs-tab', { hasText: '历史题目' }).click()
    assert.equal(await page.locator('.history-row').count(), 2)
    await page.locator('.n-tabs-tab', { hasText: '题库' }).click()
    await page.locator('.question-row').first().getByText(/建议 \d+-\d+ 字/).waitFor()

    await current.locator('[data-test="start-writing"]').click()
    await page.waitForURL(/#\/practice\/write\/\d+\?type=scene$/)
    const practiceId = Number(/write\/(\d+)/.exec(page.url())[1])
    await page.locator('[data-test="title"] input').fill(TITLE)
    const submit = page.locator('[data-test="submit"]')
    await page.locator('[data-test="body"] textarea').fill('字'.repeat(29))
    assert.equal(await submit.isDisabled(), true)
    await page.locator('[data-test="body"] textarea').fill(BODY)
    await page.getByText(/^草稿已存 · \d\d:\d\d$/).waitFor()
    const stored = await page.evaluate((key) => localStorage.getItem(key), `practice-draft:${practiceId}:na`)
    assert.deepEqual(JSON.parse(stored), { title: TITLE, body: BODY })

    await page.reload()
    await page.getByText('已恢复上次草稿').waitFor()
    assert.equal(await page.locator('[data-test="title"] input').inputValue(), TITLE)
    assert.equal(await page.locator('[data-test="body"] textarea').inputValue(), BODY)

    const before = await points(A)
    await submit.click()
    await page.waitForURL(/#\/practice\/topics\/\d+$/)
    topicId = Number(/topics\/(\d+)/.exec(page.url())[1])
    await page.getByText('提交成功').waitFor()
    assert.equal(await page.evaluate((key) => localStorage.getItem(key), `practice-draft:${practiceId}:na`), null)

    const scoreCard = page.locator('[data-test="score-card"]')
    await scoreCard.getByText('扣 5 积分').waitFor()
    await scoreCard.getByText('让 AI 从内容质量 / 技法 / 题目契合度 / 创新亮点 4 个维度打分').waitFor()
    await scoreCard.locator('[data-test="start-score"]').click()
    await page.getByText('已评分').waitFor()
    await scoreCard.getByText('综合分').waitFor()
    for (const label of ['内容质量 / 40', '技法运用 / 30', '题目契合 / 20', '创新亮点 / 10', '亮点', '可改进', '建议'])
      await scoreCard.getByText(label, { exact: true }).waitFor()
    const total = Number(await scoreCard.locator('[data-test="total-score"]').textContent())
    assert.ok(total > 0 && total <= 100)

    const guidanceCard = page.locator('[data-test="guidance-card"]')
    await guidanceCard.getByText('扣 3 积分').waitFor()
    await guidanceCard.locator('[data-test="start-guidance"]').click()
    await guidanceCard.locator('[data-test="guidance-text"]').waitFor()
    assert.ok((await guidanceCard.locator('[data-test="guidance-text"]').textContent()).split('\n\n').length >= 3)
    assert.equal(await points(A), before - 8)

    // Leaving the work and coming back to the writing page finds no draft.
    await page.goto(`${svc.baseUrl}/#/practice/write/${practiceId}?type=scene`)
    await page.locator('[data-test="title"] input').waitFor()
    assert.equal(await page.locator('[data-test="title"] input').inputValue(), '')
    assert.equal(await page.evaluate((key) => localStorage.getItem(key), `practice-draft:${practiceId}:na`), null)
    assert.deepEqual(A.dialogs, [])
  })

  it('a second writer likes, bookmarks and comments; the author follows the bell back', { timeout: 120000 }, async () => {
    assert.ok(topicId > 0)
    const page = B.page
    await page.goto(`${svc.baseUrl}/#/practice/topics/${topicId}`)
    const scoreCard = page.locator('[data-test="score-card"]')
    await scoreCard.getByText('作者已评分').waitFor()
    assert.equal(await page.locator('[data-test="breakdown"]').count(), 0)
    assert.equal(await page.locator('[data-test="guidance-card"]').count(), 0)
    assert.equal(await page.locator('[data-test="start-score"]').count(), 0)

    await page.locator('[data-test="like"]').click()
    await page.locator('[data-test="like"][data-active="true"]').waitFor()
    assert.match(await page.locator('[data-test="like"]').textContent(), /1/)
    await page.locator('[data-test="collect"]').click()
    await page.getByText('已收藏').waitFor()
    await page.locator('[data-test="collect"][data-active="true"]').waitFor()

    await page.getByText('还没有评论，第一个说点啥').waitFor()
    const send = page.locator('[data-test="send-comment"]')
    assert.equal(await send.isDisabled(), true)
    await page.locator('[data-test="comment-input"] textarea').fill('  灯笼那句写得真好  ')
    await send.click()
    await page.locator('.comment').filter({ hasText: '灯笼那句写得真好' }).waitFor()
    await page.getByText('评论 (1)').waitFor()
    assert.equal(await page.locator('[data-test="comment-input"] textarea').inputValue(), '')

    // The author's bell carries the comment; it opens the work by its own route parameter.
    const author = A.page
    await author.goto(`${svc.baseUrl}/#/practice/my`)
    await author.getByText(/\d+ 篇作品/).waitFor()
    await author.locator('.bell-button').click()
    await author.locator('.bell-item').filter({ hasText: '收到新评论' }).first().click()
    await author.waitForURL(new RegExp(`#/practice/topics/${topicId}\\?from=notice$`))
    await author.locator('.comment').filter({ hasText: '灯笼那句写得真好' }).waitFor()
    await author.locator('[data-test="like"]').filter({ hasText: '1' }).waitFor()
  })

  it('the daily card opens the writing page; the challenge tabs each list their own', { timeout: 90000 }, async () => {
    const page = A.page
    const daily = await call(A.token, 'GET', '/api/mobile/practices/daily')
    await page.goto(`${svc.baseUrl}/#/practice`)
    await page.locator('[data-test="daily-go"]').getByText('开写').click()
    await page.waitForURL(
      new RegExp(`#/practice/write/${daily.practice.id}\\?question_id=${daily.question.id}&type=${daily.practice_info.url}$`),
    )
    await page.locator('[data-test="title"] input').waitFor()

    await page.goto(`${svc.baseUrl}/#/practice`)
    await page.locator('[data-test="challenges"]').click()
    await page.waitForURL(/#\/practice\/challenges$/)
    await page.getByText('写一篇赢奖励').waitFor()
    await page.locator('.challenge-card').filter({ hasText: '一句话反转' }).getByText(/^还剩 \d+ (天|小时)$/).waitFor()
    assert.equal(await page.locator('.challenge-card').count(), 2)
    await page.locator('.n-tabs-tab', { hasText: '即将开始' }).click()
    await page.locator('.challenge-card').filter({ hasText: '对白马拉松' }).waitFor()
    await page.locator('.n-tabs-tab', { hasText: '已结束' }).click()
    await page.locator('.challenge-card').filter({ hasText: '冬夜短篇征文' }).getByText('已结束').waitFor()
    await page.locator('.challenge-card').first().click()
    await page.waitForURL(/#\/practice\/types\/short$/)
  })

  it('shares the whole work as a long image and a selected passage as a card', { timeout: 90000 }, async () => {
    const page = A.page
    await page.goto(`${svc.baseUrl}/#/practice/topics/${topicId}`)
    await page.locator('[data-test="work-body"]').waitFor()
    const [long] = await Promise.all([page.waitForEvent('download'), page.locator('[data-test="share"]').click()])
    assert.equal(long.suggestedFilename(), '夜市_收摊-长图.png')
    await page.getByText('长图已生成').waitFor()
    const [width] = pngSize(readFileSync(await long.path()))
    assert.ok(width >= 750)

    // Select 3 characters: no button; then a longer passage: the button with its count.
    const select = (start, end) =>
      page.evaluate(
        ([s, e]) => {
          const el = document.querySelector('[data-test="work-body"]')
          const range = document.createRange()
          range.setStart(el.firstChild, s)
          range.setEnd(el.firstChild, e)
          const sel = window.getSelection()
          sel.removeAllRanges()
          sel.addRange(range)
          el.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }))
        },
        [start, end],
      )
    await select(0, 3)
    await new Promise((r) => setTimeout(r, 300))
    assert.equal(await page.locator('[data-test="share-passage"]').count(), 0)
    await select(0, 16)
    const button = page.locator('[data-test="share-passage"]')
    await button.getByText('分享这段 (16 字)').waitFor()
    const [card] = await Promise.all([page.waitForEvent('download'), button.click()])
    assert.equal(card.suggestedFilename(), '夜市_收摊-选段.png')
    await page.getByText('卡片已生成').waitFor()
    await button.waitFor({ state: 'detached' })
    assert.equal(await page.evaluate(() => window.getSelection().isCollapsed), true)
  })
})
