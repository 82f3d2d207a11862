// Profile, statistics, leaderboard, invitations and feedback end to end, with two writers and an administrator in
// three browser contexts against a fresh local service: profile edit and avatar; a newcomer binds an invite code,
// writes 500 characters and both sides are paid; statistics after the chapter save; the leaderboard marking "me";
// a ticket with screenshots; the administrator's review paying a reward with the writer's notice; and a writer kept
// out of the review desk without any administrator call.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { startService } from './lib/service.mjs'
import { call as callService, request } from './lib/call.mjs'
import { launchBrowser, newContext } from './lib/browser.mjs'

const INVITER_PHONE = '13900139002' // 云起时, seeded
const ADMIN_PHONE = '13900139001' // 青灯夜读, seeded, made an administrator by --admin-phone
const NEWCOMER_PHONE = '13700007001' // signs up during the test

const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
)

let svc, browser, inviter, newcomer, admin

function start() {
  const dir = process.env.INKDEN_E2E_FRONTEND
  const args = ['--admin-phone', ADMIN_PHONE]
  return startService(dir ? { frontend: false, args: ['--frontend', dir, ...args] } : { args })
}

const call = (token, method, path, body) => callService(svc, token, method, path, body)

async function signInBySms(phone) {
  const { key } = await call(null, 'POST', '/api/v1/verificationCodes', { phone })
  const [, code] = await svc.waitForLog(new RegExp(`SMS code for ${phone}: (\\d{4})`))
  const auth = await call(null, 'POST', '/api/v1/authorizations/sms', { verification_key: key, verification_code: code })
  return { token: auth.access_token, user: await call(auth.access_token, 'GET', '/api/v1/user') }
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
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: svc.baseUrl })
  const page = await context.newPage()
  const requests = []
  page.on('request', (r) => requests.push(r.url()))
  return { ...s, context, page, requests }
}

/** Writes `chars` characters into a new book's chapter through the chapter save the editor uses. */
async function writeChapter(who, chars) {
  const book = await call(who.token, 'POST', '/api/mobile/notebook/books', { name: '新人的第一本书' })
  const chapter = await call(who.token, 'POST', `/api/mobile/notebook/books/${book.id}/chapters`, { name: '第一章' })
  await call(who.token, 'PATCH', `/api/mobile/notebook/chapters/${chapter.id}`, { content: `<p>${'墨'.repeat(chars)}</p>`, force: true })
}

const points = async (who) => (await call(who.token, 'GET', '/api/mobile/me/profile')).stats.points

before(async () => {
  svc = await start()
  browser = await launchBrowser()
  inviter = await writer(await signInBySms(INVITER_PHONE))
  newcomer = await writer(await signInBySms(NEWCOMER_PHONE))
  admin = await writer(await signInBySms(ADMIN_PHONE))
  assert.equal(admin.user.is_admin, true)
  assert.notEqual(inviter.user.is_admin, true)
})

after(async () => {
  for (const w of [inviter, newcomer, admin]) await w?.context.close()
  await browser?.close()
  await svc?.stop()
})

describe('profile', () => {
  it('edits the profile (the service checks the handle) and uploads an avatar', { timeout: 120000 }, async () => {
    const page = inviter.page
    await page.goto(`${svc.baseUrl}/#/profile`)
    await page.locator('.profile-card .name').filter({ hasText: '云起时' }).waitFor()

    await page.getByRole('button', { name: '编辑资料' }).click()
    const dialog = page.locator('.profile-edit-dialog')
    await dialog.locator('.edit-handle input').fill('9yun')
    await dialog.getByRole('button', { name: '保存' }).click()
    await page.getByText('保存失败：handle 需以字母开头，3-30 位字母、数字或下划线').waitFor()
    await dialog.locator('.edit-handle input').fill('yun_qi')
    await dialog.locator('.edit-signature input').fill('云起时，坐看')
    await dialog.getByRole('button', { name: '保存' }).click()
    await page.getByText('已保存', { exact: true }).waitFor()
    await page.locator('.handle').filter({ hasText: '@yun_qi' }).waitFor()
    await page.locator('.signature').filter({ hasText: '云起时，坐看' }).waitFor()

    await page.locator('.avatar-input').setInputFiles({ name: 'me.png', mimeType: 'image/png', buffer: PNG })
    await page.getByText('头像已更新').waitFor()
    const img = page.locator('.profile-card .avatar-img')
    await img.waitFor()
    assert.match(await img.getAttribute('src'), /\/storage\/avatars\/[0-9a-f]{32}\.png$/)
    await page.waitForFunction(() => document.querySelector('.profile-card .avatar-img')?.naturalWidth === 1)
    // A file that is not a picture is refused by its content whatever its name.
    await page.locator('.avatar-input').setInputFiles({ name: 'fake.png', mimeType: 'image/png', buffer: Buffer.from('not an image') })
    await page.getByText('上传失败：头像只支持 JPG、PNG、WebP 或 GIF 图片').waitFor()
  })

  it('a newcomer binds the invite code, writes 500 characters and both are rewarded', { timeout: 120000 }, async () => {
    await inviter.page.goto(`${svc.baseUrl}/#/profile`)
    const code = (await inviter.page.locator('.invite-code').textContent()).trim()
    assert.match(code, /^[A-Z0-9]{6}$/)
    const inviterBefore = await points(inviter)
    const newcomerBefore = await points(newcomer)

    const page = newcomer.page
    await page.goto(`${svc.baseUrl}/#/profile`)
    await page.locator('.invite-input input').fill('ab1')
    await page.getByRole('button', { name: '绑定' }).click()
    await page.getByText('邀请码格式不对（6 位大写字母+数字）').waitFor()
    await page.locator('.invite-input input').fill(`  ${code.toLowerCase()} `)
    await page.locator('.invite-input input').press('Enter')
    await page.getByText('已绑定邀请人 — 写满 500 字双方就能领奖了').waitFor()
    await page.locator('.inviter-state.registered').waitFor()
    assert.equal(await page.locator('.inviter-name').textContent(), '云起时')

    await writeChapter(newcomer, 500)
    await page.reload()
    await page.locator('.inviter-state.rewarded').filter({ hasText: '✓ 奖励已发放' }).waitFor()
    assert.equal(await points(inviter), inviterBefore + 50)
    assert.equal(await points(newcomer), newcomerBefore + 50)
    await page.locator('[data-total="points"] strong').filter({ hasText: String(newcomerBefore + 50) }).waitFor()

    await inviter.page.reload()
    await inviter.page.locator('.referral-line').filter({ hasText: '已邀请 1 人 · 已发奖 1 人 · 距下一档 2 人' }).waitFor()

    // The invite link goes to the clipboard with the writer's name.
    await inviter.page.getByRole('button', { name: '复制链接' }).click()
    await inviter.page.getByText('邀请链接已复制').waitFor()
    const copied = await inviter.page.evaluate(() => navigator.clipboard.readText())
    assert.match(copied, new RegExp(`^云起时 邀请你加入墨巢：https?://[^/]+/i/${code}$`))
  })

  it('statistics and the leaderboard after the chapter save', { timeout: 60000 }, async () => {
    const page = newcomer.page
    await page.goto(`${svc.baseUrl}/#/stats`)
    await page.locator('[data-figure="total"] strong').filter({ hasText: '500' }).waitFor()
    assert.equal(await page.locator('[data-figure="active"] strong').textContent(), '1')
    assert.equal(await page.locator('[data-figure="best"] strong').textContent(), '500')
    // Today's cell is level 2 (200-799 characters); a year makes 53 columns.
    assert.equal(await page.locator('.heat-cell.level-2[data-date]').count(), 1)
    assert.equal(await page.locator('.heat-column').count() >= 53, true)
    assert.equal(await page.locator('.line-chart .dot').count(), 30)
    await page.locator('.line-sum').filter({ hasText: '合计 500 字 · 日均 17' }).waitFor()
    await page.locator('.book-bar').filter({ hasText: '新人的第一本书' }).waitFor()

    await page.goto(`${svc.baseUrl}/#/leaderboard`)
    const me = page.locator('.entry.me')
    await me.waitFor()
    assert.match(await me.textContent(), /500\s*字/)
    const rank = await me.getAttribute('class')
    assert.ok(rank.includes('me'))
    await page.locator('.my-rank').filter({ hasText: /^我是第 \d+ 名$/ }).waitFor()
    assert.equal(await page.locator('.entry.me').count(), 1)
  })
})

describe('feedback', () => {
  let title

  it('a writer files a ticket with screenshots', { timeout: 90000 }, async () => {
    const page = newcomer.page
    await page.goto(`${svc.baseUrl}/#/feedback`)
    await page.getByText('还没有提交过反馈').waitFor()
    await page.getByRole('button', { name: '新建反馈' }).click()
    const dialog = page.locator('.feedback-new-dialog')
    await dialog.locator('[data-type="feature"]').click()
    title = '希望统计页能导出'
    await dialog.locator('.new-title input').fill(title)
    await dialog.locator('.new-description textarea').fill('想把近 30 天的字数导出成表格。')
    await dialog.locator('.shot-input').setInputFiles([
      { name: 'one.png', mimeType: 'image/png', buffer: PNG },
      { name: 'two.png', mimeType: 'image/png', buffer: PNG },
    ])
    await page.waitForFunction(() => document.querySelectorAll('.feedback-new-dialog .shot img').length === 2)
    await dialog.getByRole('button', { name: '提交' }).click()
    await page.getByText('已提交，等待审核').waitFor()
    const card = page.locator('.ticket').filter({ hasText: title })
    await card.waitFor()
    assert.match(await card.textContent(), /2 张/)
    assert.match(await card.locator('.status-chip').textContent(), /待审核/)
  })

  it('a writer is kept out of the review desk without any administrator call', { timeout: 60000 }, async () => {
    const page = inviter.page
    await page.goto(`${svc.baseUrl}/#/workspace`)
    await page.waitForLoadState('networkidle')
    inviter.requests.length = 0
    await page.goto(`${svc.baseUrl}/#/admin/feedback`)
    await page.waitForURL(/#\/workspace$/)
    await page.waitForLoadState('networkidle')
    assert.deepEqual(inviter.requests.filter((u) => u.includes('/admin/')), [])
    assert.equal(await page.locator('text=反馈审核台').count(), 0)
    // The service refuses the calls too.
    for (const path of ['/api/mobile/admin/feedback', '/api/mobile/admin/feedback/stats'])
      assert.equal((await request(svc, 'GET', path, { token: inviter.token })).status, 403)
  })

  it('the administrator accepts it with a reward; the writer is paid once and told', { timeout: 90000 }, async () => {
    const before = await points(newcomer)
    const page = admin.page
    await page.goto(`${svc.baseUrl}/#/admin/feedback`)
    await page.getByText('反馈审核台').waitFor()
    await page.locator('[data-figure="pending"] strong').filter({ hasText: '1' }).waitFor()
    const card = page.locator('.ticket').filter({ hasText: title })
    await card.waitFor()
    assert.match(await card.textContent(), /📷 2/)
    await card.click()
    const dialog = page.locator('.feedback-review-dialog')
    assert.equal(await dialog.locator('.status-option.active').textContent().then((t) => t.trim()), '审核中')
    await dialog.locator('.status-option[data-status="accepted"]').click()
    await dialog.locator('.reward-option[data-reward="points"]').click()
    assert.equal(await dialog.getByRole('button', { name: '保存' }).isDisabled(), true)
    await dialog.locator('.preset').filter({ hasText: /^100$/ }).click()
    await dialog.locator('.review-note textarea').fill('好主意，下个版本安排')
    await dialog.getByRole('button', { name: '保存' }).click()
    await page.getByText('已保存 + 奖励已发放').waitFor()
    await card.locator('.paid').filter({ hasText: '已发 100 积分' }).waitFor()
    await page.locator('[data-figure="points"] strong').filter({ hasText: '100' }).waitFor()
    assert.equal(await points(newcomer), before + 100)

    // Saving the review again pays nothing more.
    await card.click()
    await dialog.getByText('⚠️ 这条已发过奖（不会重复发）').waitFor()
    await dialog.getByRole('button', { name: '保存' }).click()
    await page.getByText('已保存 + 奖励已发放').first().waitFor()
    assert.equal(await points(newcomer), before + 100)

    const notices = await call(newcomer.token, 'GET', '/api/mobile/notifications?limit=20')
    const notice = notices.items.find((n) => n.title === `你的反馈「${title}」已采纳`)
    assert.ok(notice, JSON.stringify(notices.items.map((n) => n.title)))
    assert.equal(notice.type, 'system')

    const writerPage = newcomer.page
    await writerPage.goto(`${svc.baseUrl}/#/feedback`)
    await writerPage.reload()
    const mine = writerPage.locator('.ticket').filter({ hasText: title })
    await mine.locator('.status-chip').filter({ hasText: '已采纳' }).waitFor()
    assert.match(await mine.textContent(), /100 积分/)
    await mine.click()
    const detail = writerPage.locator('.feedback-detail')
    await detail.getByText('已发奖：100 积分').waitFor()
    await detail.getByText('管理员备注：好主意，下个版本安排').waitFor()
    assert.equal(await detail.locator('.detail-shots img').count(), 2)
  })
})
