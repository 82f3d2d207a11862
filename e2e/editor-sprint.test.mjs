// A sprint from the editor: a running room is followed by the sprint store, the writer types into a chapter,
// and the service's count for the writer follows what was typed (whitespace never counts).
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { launchBrowser, makeBook, signIn, signedInContext, startEditorService, SURFACE, typeAtEnd } from './editor.helpers.mjs'
import { call } from './lib/call.mjs'

let svc, session, browser
before(async () => {
  svc = await startEditorService()
  session = await signIn(svc)
  browser = await launchBrowser()
})
after(async () => {
  await browser?.close()
  await svc?.stop()
})

async function until(what, probe, ms = 20000) {
  const end = Date.now() + ms
  for (;;) {
    const v = await probe()
    if (v) return v
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
    await new Promise((r) => setTimeout(r, 250))
  }
}

/** Types pinyin through the input method's composition states, then commits `chosen`, as a Chinese IME does. */
async function compose(page, pinyin, chosen) {
  const cdp = await page.context().newCDPSession(page)
  try {
    for (let i = 1; i <= pinyin.length; i++) {
      const state = pinyin.slice(0, i)
      await cdp.send('Input.imeSetComposition', { text: state, selectionStart: state.length, selectionEnd: state.length })
    }
    await cdp.send('Input.insertText', { text: chosen })
  } finally {
    await cdp.detach().catch(() => {})
  }
}

describe('sprint from the editor', () => {
  it("the service's words_delta follows the visible characters typed, referenced and composed in the editor", async () => {
    const { bookId, chapterIds } = await makeBook(svc, session.token, [{ name: '冲刺章', content: '已经写好的五千字里的一句。' }])
    await call(svc, session.token, 'POST', `/api/mobile/worldbuild/books/${bookId}/settings`, { type: 'character', name: '林月' })
    const { room } = await call(svc, session.token, 'POST', '/api/mobile/rooms', { name: '编辑器冲刺', mode: 'solo', target_minutes: 10 })
    await call(svc, session.token, 'POST', `/api/mobile/rooms/${room.id}/start`)
    await until('the room to run', async () => (await call(svc, session.token, 'GET', `/api/mobile/rooms/${room.id}`)).room.status === 'active')

    const context = await signedInContext(browser, svc, session)
    try {
      const page = await context.newPage()
      // The room page makes the sprint store follow the room; the editor is then reached within the same document.
      await page.goto(`${svc.baseUrl}/#/room/${room.id}`)
      await page.getByText('编辑器冲刺').first().waitFor({ timeout: 15000 })
      // Let the store's own fetch of the room finish before leaving the room page.
      await page.waitForTimeout(1500)
      await page.evaluate(([b, c]) => (location.hash = `#/editor/${b}/${c}`), [bookId, chapterIds[0]])
      await page.locator(SURFACE).getByText('已经写好的').first().waitFor({ timeout: 15000 })

      const typed = '夜深了 他还在写。Go!'
      await typeAtEnd(page, typed)
      // Mid-sprint, a reference to a setting: its stored form carries ninety-odd characters of markup, its visible
      // text two.
      await page.keyboard.type('@林')
      await page.locator('.md-picker-row').filter({ hasText: '林月' }).first().waitFor({ timeout: 10000 })
      await page.keyboard.press('Enter')
      await page.locator(`${SURFACE} setting-ref`).filter({ hasText: '林月' }).first().waitFor({ timeout: 10000 })
      const after = '推门进来'
      await page.keyboard.type(after)
      // Pinyin composition: eight states on screen, two characters committed.
      await compose(page, 'zhongwen', '中文')
      await page.locator(SURFACE).getByText('中文').first().waitFor({ timeout: 10000 })

      const expected = (typed + '林月' + after + '中文').replace(/\s/g, '').length
      let last
      const me = await until('the report to reach the service', async () => {
        const { members } = await call(svc, session.token, 'GET', `/api/mobile/rooms/${room.id}`)
        last = members.find((m) => m.user_id === session.user.id)
        return last && last.words_delta === expected ? last : null
      }).catch((err) => {
        throw new Error(`${err.message}: words_delta ${last?.words_delta}, expected ${expected}`)
      })
      assert.equal(me.words_delta, expected)
      assert.match(await page.locator(SURFACE).innerText(), /林月\s*推门进来中文/)
    } finally {
      await context.close()
    }
  })

  it('lobby → workspace → back → start → typing in the editor: the reports reach the service', async () => {
    const { bookId, chapterIds } = await makeBook(svc, session.token, [{ name: '回访章', content: '大厅里等过一阵。' }])
    const { room } = await call(svc, session.token, 'POST', '/api/mobile/rooms', { name: '回访冲刺', mode: 'solo', target_minutes: 10 })

    const context = await signedInContext(browser, svc, session)
    try {
      const page = await context.newPage()
      await page.goto(`${svc.baseUrl}/#/room/${room.id}`)
      await page.getByText('准备一起发车').waitFor({ timeout: 15000 })
      // Away to the workspace and back while the room is still in its lobby.
      await page.evaluate(() => (location.hash = '#/workspace'))
      await page.waitForFunction(() => location.hash === '#/workspace' && !document.querySelector('.room-detail'))
      // A new writer's workspace asks once for a friend's invitation code: skip it as a writer would.
      const skip = page.getByRole('button', { name: '跳过' })
      if (await skip.waitFor({ timeout: 8000 }).then(() => true, () => false)) await skip.click()
      await page.evaluate((id) => (location.hash = `#/room/${id}`), room.id)
      await page.getByText('准备一起发车').waitFor({ timeout: 15000 })

      // The host (the only member) starts from the lobby; the race shows once the countdown is over.
      await page.getByRole('button', { name: /^发车/ }).click()
      await page.locator('[data-testid="remaining"]').waitFor({ timeout: 20000 })
      await page.evaluate(([b, c]) => (location.hash = `#/editor/${b}/${c}`), [bookId, chapterIds[0]])
      await page.locator(SURFACE).getByText('大厅里等过一阵').first().waitFor({ timeout: 15000 })

      const typed = '回来以后 接着写。'
      await typeAtEnd(page, typed)
      const expected = typed.replace(/\s/g, '').length
      const me = await until('the report to reach the service', async () => {
        const { members } = await call(svc, session.token, 'GET', `/api/mobile/rooms/${room.id}`)
        const mine = members.find((m) => m.user_id === session.user.id)
        return mine && mine.words_delta === expected ? mine : null
      })
      assert.equal(me.words_delta, expected)
    } finally {
      await context.close()
    }
  })

  it('the room starts while the writer waits in the editor: every character typed after the start counts', async () => {
    const { bookId, chapterIds } = await makeBook(svc, session.token, [{ name: '候场章', content: '发车前写好的一句。' }])
    const { room } = await call(svc, session.token, 'POST', '/api/mobile/rooms', { name: '候场冲刺', mode: 'solo', target_minutes: 10 })

    const context = await signedInContext(browser, svc, session)
    try {
      const page = await context.newPage()
      await page.goto(`${svc.baseUrl}/#/room/${room.id}`)
      await page.getByText('准备一起发车').waitFor({ timeout: 15000 })
      // Off to the room list and back to the room page, then into the editor to wait there.
      await page.evaluate(() => (location.hash = '#/room'))
      await page.waitForFunction(() => location.hash === '#/room' && !document.querySelector('.room-detail'))
      await page.evaluate((id) => (location.hash = `#/room/${id}`), room.id)
      await page.getByText('准备一起发车').waitFor({ timeout: 15000 })
      await page.evaluate(([b, c]) => (location.hash = `#/editor/${b}/${c}`), [bookId, chapterIds[0]])
      await page.locator(SURFACE).getByText('发车前写好的一句').first().waitFor({ timeout: 15000 })
      await typeAtEnd(page, '候场')

      // The host starts the room from elsewhere; the store hears it: its first report reaches the service.
      await call(svc, session.token, 'POST', `/api/mobile/rooms/${room.id}/start`)
      await until('the store to report for the running room', async () => {
        const { room: now, members } = await call(svc, session.token, 'GET', `/api/mobile/rooms/${room.id}`)
        return now.status === 'active' && members.find((m) => m.user_id === session.user.id)?.last_heartbeat_at
      })

      const typed = '一二三四五六七八九十'
      await typeAtEnd(page, typed)
      let last
      await until('the report to reach the service', async () => {
        const { members } = await call(svc, session.token, 'GET', `/api/mobile/rooms/${room.id}`)
        last = members.find((m) => m.user_id === session.user.id)
        return last?.words_delta === typed.length
      }).catch((err) => {
        throw new Error(`${err.message}: words_delta ${last?.words_delta}, expected ${typed.length}`)
      })
    } finally {
      await context.close()
    }
  })
})
