// A beat save the service refuses, end to end against a fresh local service: the writer sees the service's reason
// on the refused beat, can fix it and go on, and leaving the scene or the page asks first, saying what is lost.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { startService } from './lib/service.mjs'
import { call as callService } from './lib/call.mjs'
import { launchBrowser, openSignedInPage } from './lib/browser.mjs'

const DEMO = { username: '13800138000', password: 'inkden-demo-2024' }

let svc
let browser
let session
let book
let character

const call = (token, method, path, body) => callService(svc, token, method, path, body)

before(async () => {
  const dir = process.env.INKDEN_E2E_FRONTEND
  svc = await startService(dir ? { frontend: false, args: ['--frontend', dir] } : {})
  browser = await launchBrowser()
  const auth = await call(null, 'POST', '/api/v1/authorizations', DEMO)
  session = { token: auth.access_token, user: await call(auth.access_token, 'GET', '/api/v1/user') }
  book = await call(session.token, 'POST', '/api/mobile/notebook/books', { name: '夜雨' })
  ;({ setting: character } = await call(session.token, 'POST', `/api/mobile/worldbuild/books/${book.id}/settings`, {
    type: 'character',
    name: '林夏',
  }))
})

after(async () => {
  await browser?.close()
  await svc?.stop()
})

/** A book script with two scenes; the page opens on the first. */
async function twoSceneScript(title) {
  const created = await call(session.token, 'POST', `/api/mobile/script/books/${book.id}/scripts`, {
    title,
    script_type: 'game',
  })
  const script = (await call(session.token, 'GET', `/api/mobile/script/scripts/${created.id}`)).script
  await call(session.token, 'POST', `/api/mobile/script/acts/${script.acts[0].id}/scenes`, { title: '后场', code: 'S1' })
  return created.id
}

async function storedBeats(scriptId) {
  return (await call(session.token, 'GET', `/api/mobile/script/scripts/${scriptId}`)).script.acts[0].scenes[0].beats
}

/** The first beat as a line spoken by the picked character 林夏, saved. */
async function lineByPickedCharacter(page, text) {
  const beat = page.locator('[data-test="beat"]').first()
  await beat.locator('[data-test="beat-type"]').click()
  await beat.locator('.type-menu li[data-type="line"]').dispatchEvent('mousedown')
  await beat.locator('[data-test="speaker-input"]').fill('@林')
  await page.locator('[data-test="speaker-list"] li').first().dispatchEvent('mousedown')
  await beat.locator('[data-test="beat-text"]').fill(text)
  await page.locator('[data-test="save-state"]').filter({ hasText: '已保存' }).waitFor()
}

const dialog = (page) => page.locator('.n-dialog')
const sceneSelected = (page, i) =>
  page.locator('[data-test="scene-row"]').nth(i).evaluate((el) => el.classList.contains('selected'))

describe('a refused beat save', () => {
  it('shows the reason on the beat, asks before the scene is left, and saves once the writer fixes it', async () => {
    const scriptId = await twoSceneScript('第一集')
    const page = await openSignedInPage(browser, svc, session)
    try {
      await page.goto(`${svc.baseUrl}/#/script/${book.id}/${scriptId}`)
      await lineByPickedCharacter(page, '还营业吗？')
      // The speaker goes to the trash in another window; the next save names a speaker the book no longer has.
      await call(session.token, 'DELETE', `/api/mobile/worldbuild/settings/${character.id}`)
      const beat = page.locator('[data-test="beat"]').first()
      await beat.locator('[data-test="beat-text"]').fill('还营业吗？我等了很久。')
      await beat.locator('[data-test="beat-error"]').filter({ hasText: '说话人不是本作品的人物' }).waitFor()
      assert.equal(await page.locator('[data-test="save-state"]').textContent(), '待保存…')

      // Another scene: the writer is asked, and staying keeps the scene and the edit.
      await page.locator('[data-test="scene-row"]').nth(1).click()
      await dialog(page).waitFor()
      const asked = await dialog(page).textContent()
      assert.match(asked, /本场的修改未能保存/)
      assert.match(asked, /说话人不是本作品的人物/)
      assert.match(asked, /未保存的节拍修改将丢失/)
      await dialog(page).getByRole('button', { name: '留下修改' }).click()
      await dialog(page).waitFor({ state: 'detached' })
      assert.equal(await sceneSelected(page, 0), true)
      assert.equal(await beat.locator('[data-test="beat-text"]').inputValue(), '还营业吗？我等了很久。')

      // Typing the speaker's name by hand drops the link to the trashed card: the save goes through.
      await beat.locator('[data-test="speaker-input"]').fill('林夏')
      await page.locator('[data-test="save-state"]').filter({ hasText: '已保存' }).waitFor()
      assert.equal(await beat.locator('[data-test="beat-error"]').count(), 0)
      const [line] = await storedBeats(scriptId)
      assert.equal(line.text, '还营业吗？我等了很久。')
      assert.equal(line.speaker_setting_id, null)

      // Saved beats leave without a question.
      await page.locator('[data-test="scene-row"]').nth(1).click()
      await page.waitForFunction(() => document.querySelectorAll('[data-test="scene-row"]')[1]?.classList.contains('selected'))
      assert.equal(await dialog(page).count(), 0)
    } finally {
      await page.context().close()
    }
  })

  it('lets the writer leave the page by giving the refused beats up, after saying so', async () => {
    await call(session.token, 'POST', `/api/mobile/worldbuild/settings/${character.id}/restore`)
    const scriptId = await twoSceneScript('第二集')
    const page = await openSignedInPage(browser, svc, session)
    try {
      await page.goto(`${svc.baseUrl}/#/script/${book.id}/${scriptId}`)
      await lineByPickedCharacter(page, '第一句')
      await call(session.token, 'DELETE', `/api/mobile/worldbuild/settings/${character.id}`)
      const beat = page.locator('[data-test="beat"]').first()
      await beat.locator('[data-test="beat-text"]').fill('第一句改了')
      await beat.locator('[data-test="beat-error"]').waitFor()

      // "返回" asks; answering no stays on the page, answering yes leaves without the edit.
      await page.locator('[data-test="script-back"]').click()
      await dialog(page).getByRole('button', { name: '留下修改' }).click()
      await dialog(page).waitFor({ state: 'detached' })
      assert.match(page.url(), new RegExp(`#/script/${book.id}/${scriptId}$`))
      await page.locator('[data-test="script-back"]').click()
      await dialog(page).getByRole('button', { name: '放弃修改并离开' }).click()
      await page.waitForURL(new RegExp(`#/notebook/${book.id}$`))
      assert.equal((await storedBeats(scriptId))[0].text, '第一句')
    } finally {
      await page.context().close()
    }
  })

  it('keeps beat text and speaker within what the service stores', async () => {
    const scriptId = await twoSceneScript('第三集')
    const page = await openSignedInPage(browser, svc, session)
    try {
      await page.goto(`${svc.baseUrl}/#/script/${book.id}/${scriptId}`)
      const beat = page.locator('[data-test="beat"]').first()
      await beat.locator('[data-test="beat-text"]').fill('字'.repeat(10050))
      await beat.locator('[data-test="beat-type"]').click()
      await beat.locator('.type-menu li[data-type="line"]').dispatchEvent('mousedown')
      await beat.locator('[data-test="speaker-input"]').fill('名'.repeat(120))
      await page.locator('[data-test="save-state"]').filter({ hasText: '已保存' }).waitFor()
      assert.equal(await beat.locator('[data-test="beat-error"]').count(), 0)
      const [stored] = await storedBeats(scriptId)
      assert.equal(stored.text.length, 10000)
      assert.equal(stored.speaker_name.length, 100)
    } finally {
      await page.context().close()
    }
  })
})
