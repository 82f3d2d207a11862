// The account pages in the real host (WebKitGTK under Xvfb, the interface from the private scheme, the service over
// its content policy): the profile edit and an avatar shown from the service, statistics and the leaderboard after a
// chapter save, and a ticket with a screenshot reviewed with a reward on the administrators' desk.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { startSignedInHost } from './lib/host.mjs'
import { call } from './lib/call.mjs'
import { makeBook, signIn, startEditorService } from './editor.helpers.mjs'

const PNG_BASE64 = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=='

let svc, h, session

function clickText(selector, text) {
  return h.execute(
    `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1]))
     if (el) el.click()
     return !!el`,
    selector,
    text,
  )
}

function fill(selector, value) {
  return h.execute(
    `const el = document.querySelector(arguments[0]); el.focus(); el.value = arguments[1]
     el.dispatchEvent(new Event('input', { bubbles: true }))`,
    selector,
    value,
  )
}

/** Puts a PNG into a file input as if chosen, and fires its change. */
function choosePng(selector, name) {
  return h.execute(
    `const bytes = Uint8Array.from(atob(arguments[1]), (c) => c.charCodeAt(0))
     const dt = new DataTransfer()
     dt.items.add(new File([bytes], arguments[2], { type: 'image/png' }))
     const input = document.querySelector(arguments[0])
     input.files = dt.files
     input.dispatchEvent(new Event('change', { bubbles: true }))`,
    selector,
    PNG_BASE64,
    name,
  )
}

const until = (script, ok, ms = 20000, args = []) => h.waitFor(script, ok, ms, args)

before(async () => {
  svc = await startEditorService()
  session = await signIn(svc)
  assert.equal(session.user.is_admin, true, 'the seeded demo writer administers')
  h = await startSignedInHost(svc, session)
})

after(async () => {
  await h?.stop()
  await svc?.stop()
})

test('the profile is edited and a new avatar is shown from the service', { timeout: 120000 }, async () => {
  await h.execute(`location.hash = '#/profile'`)
  await until(`return !!document.querySelector('.profile-card .name')`, (v) => v)
  assert.ok(await clickText('button', '编辑资料'))
  await until(`return !!document.querySelector('.profile-edit-dialog .edit-handle input')`, (v) => v)
  await fill('.profile-edit-dialog .edit-handle input', 'mo_host')
  assert.ok(await clickText('.profile-edit-dialog button', '保存'))
  await until(`return document.querySelector('.handle')?.textContent`, (t) => t === '@mo_host')
  assert.equal((await call(svc, session.token, 'GET', '/api/mobile/me/profile')).user.handle, 'mo_host')

  await choosePng('.avatar-input', 'me.png')
  await until(
    `const img = document.querySelector('.profile-card .avatar-img'); return img ? [img.src, img.complete, img.naturalWidth] : null`,
    (v) => v && /\/storage\/avatars\/[0-9a-f]{32}\.png$/.test(v[0]) && v[1] && v[2] === 1,
  )
})

test('statistics and the leaderboard reflect a chapter save', { timeout: 120000 }, async () => {
  await makeBook(svc, session.token, [{ name: '第一章', content: `<p>${'宿'.repeat(900)}</p>` }])
  await h.execute(`location.hash = '#/stats'`)
  await until(`return document.querySelectorAll('.heat-cell.level-3[data-date]').length`, (n) => n === 1)
  assert.equal(await h.execute(`return document.querySelectorAll('.line-chart .dot').length`), 30)
  await h.execute(`location.hash = '#/leaderboard'`)
  await until(`return document.querySelector('.entry.me .name')?.textContent`, (t) => t === session.user.name)
  await until(`return document.querySelector('.my-rank')?.textContent`, (t) => /^我是第 \d+ 名$/.test(t ?? ''))
})

test('a ticket with a screenshot is reviewed with a reward', { timeout: 180000 }, async () => {
  const before = (await call(svc, session.token, 'GET', '/api/mobile/me/profile')).stats.points
  await h.execute(`location.hash = '#/feedback'`)
  await until(`return [...document.querySelectorAll('button')].some((b) => b.textContent.includes('新建反馈'))`, (v) => v)
  assert.ok(await clickText('button', '新建反馈'))
  await until(`return !!document.querySelector('.feedback-new-dialog .new-title input')`, (v) => v)
  await fill('.feedback-new-dialog .new-title input', '宿主里的反馈')
  await fill('.feedback-new-dialog .new-description textarea', '在桌面端提交的反馈，附一张截图。')
  await choosePng('.feedback-new-dialog .shot-input', 'shot.png')
  await until(`return document.querySelectorAll('.feedback-new-dialog .shot img').length`, (n) => n === 1)
  assert.ok(await clickText('.feedback-new-dialog button', '提交'))
  await until(`return [...document.querySelectorAll('.ticket')].some((t) => t.textContent.includes('宿主里的反馈'))`, (v) => v)

  await h.execute(`location.hash = '#/admin/feedback'`)
  // The writer's own list has the same ticket: wait for the administrators' page, not the page being left.
  await until(
    `return [...document.querySelectorAll('.feedback-admin-page .ticket')].some((t) => t.textContent.includes('宿主里的反馈'))`,
    (v) => v,
  )
  assert.ok(await clickText('.feedback-admin-page .ticket', '宿主里的反馈'))
  await until(`return !!document.querySelector('.feedback-review-dialog .status-option[data-status="accepted"]')`, (v) => v)
  await h.execute(`document.querySelector('.feedback-review-dialog .status-option[data-status="accepted"]').click()`)
  await until(`return !!document.querySelector('.feedback-review-dialog .reward-option[data-reward="points"]')`, (v) => v)
  await h.execute(`document.querySelector('.feedback-review-dialog .reward-option[data-reward="points"]').click()`)
  await until(`return !!document.querySelector('.feedback-review-dialog .preset')`, (v) => v)
  assert.ok(await clickText('.feedback-review-dialog .preset', '50'))
  assert.ok(await clickText('.feedback-review-dialog button', '保存'))
  await until(`return [...document.querySelectorAll('.ticket .paid')].some((p) => p.textContent.includes('已发 50 积分'))`, (v) => v)
  assert.equal((await call(svc, session.token, 'GET', '/api/mobile/me/profile')).stats.points, before + 50)
})
