// Storyboard jobs that fail say so: with the writer's pictures of the day spent, the drawing says that the quota is
// spent and "补出缺图" answers with the quota's text; with espeak-ng missing, no line gets a voice, the toast says
// how many failed, each failed line is marked and "生成配音" stays offered to try them again.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { startService } from './lib/service.mjs'
import { call as callService } from './lib/call.mjs'
import { launchBrowser, openSignedInPage } from './lib/browser.mjs'

const DEMO = { username: '13800138000', password: 'inkden-demo-2024' }
const CHAPTER = [
  '入冬的第一场雪落在青冥山的石阶上，山门前的老松压弯了枝。',
  '林远背着药篓，一步一步往上走，呼出的白气很快散在风里。',
  '山门前站着一个穿青衣的少女，手里提着一盏灯。',
  '“你就是今年唯一通过试炼的人？”少女问。',
  '林远点头说：“山下的村子出了怪事，我来求师父。”',
].join('\n\n')
const QUOTA_SPENT = '今日出图额度已用完，明天再来吧'

let svc
let browser
let session

const call = (token, method, path, body) => callService(svc, token, method, path, body)
const toast = (page, text) => page.locator('.n-message').filter({ hasText: text }).first()

before(async () => {
  const dir = process.env.INKDEN_E2E_FRONTEND
  svc = await startService({
    ...(dir ? { frontend: false } : {}),
    args: [...(dir ? ['--frontend', dir] : []), '--media-pace', '0', '--quota-images', '2'],
    // No program can be found: espeak-ng fails every line.
    env: { PATH: '/nonexistent-inkden-e2e' },
  })
  browser = await launchBrowser()
  const auth = await call(null, 'POST', '/api/v1/authorizations', DEMO)
  session = { token: auth.access_token, user: await call(auth.access_token, 'GET', '/api/v1/user') }
})

after(async () => {
  await browser?.close()
  await svc?.stop()
})

describe('storyboard failures', () => {
  it('say a spent picture quota and failed voices, and offer the voices again', { timeout: 120_000 }, async () => {
    const book = await call(session.token, 'POST', '/api/mobile/notebook/books', { name: '额度之书', type: 1 })
    const chapter = await call(session.token, 'POST', `/api/mobile/notebook/books/${book.id}/chapters`, {
      name: '山门雪',
      content: CHAPTER,
    })
    const page = await openSignedInPage(browser, svc, session)
    await page.goto(`${svc.baseUrl}/#/manju/${book.id}/${chapter.id}`)
    await page.getByRole('button', { name: '开始改编' }).click()
    await toast(page, '分镜完成，共 5 个镜头').waitFor({ timeout: 30_000 })

    // Two pictures fit in the quota; the other three are said to be out of quota, and asking again says so too.
    await page.locator('.sb-banner').getByRole('button', { name: '生成分镜图' }).click()
    await toast(page, `出图完成，3 个镜头没有出图：${QUOTA_SPENT}`).waitFor({ timeout: 30_000 })
    await page.getByRole('button', { name: '补出缺图（3）' }).click()
    await page.locator('.n-message--warning-type').filter({ hasText: QUOTA_SPENT }).first().waitFor()
    assert.equal(await page.locator('.shot-frame img').count(), 2)

    // Every line fails to be voiced: counted in the toast, marked on its line, and still offered.
    await page.locator('[data-testid="voices"]').click()
    const failed = await toast(page, /配音失败：\d+ 条台词\/旁白都没有生成，可点「生成配音」重试/)
    await failed.waitFor({ timeout: 30_000 })
    const n = Number((await failed.textContent()).match(/配音失败：(\d+) 条/)[1])
    assert.ok(n >= 5, `${n} lines failed`)
    assert.equal(await page.locator('[data-testid="voice-failed"]').count(), n)
    assert.equal(await page.locator('[data-testid="play-dialogue"], [data-testid="play-narration"]').count(), 0)
    await page.locator('[data-testid="voices"]').waitFor()
  })
})
