// Notebooks and the trash end to end against a fresh local service: a notebook created, edited and cleared; note
// autosave, a quick switch and leaving the page before the timer; the Markdown quick reference; export and the long
// share image; the trash page restoring and purging; another writer kept out.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { startService } from './lib/service.mjs'
import { call as callService, request } from './lib/call.mjs'
import { launchBrowser, openSignedInPage } from './lib/browser.mjs'

const DEMO = { username: '13800138000', password: 'inkden-demo-2024' }

let svc
let browser
let session

const call = (token, method, path, body) => callService(svc, token, method, path, body)

function signedInPage(who = session) {
  return openSignedInPage(browser, svc, who, { acceptDownloads: true })
}

async function signInBySms(phone) {
  const { key } = await call(null, 'POST', '/api/v1/verificationCodes', { phone })
  const [, code] = await svc.waitForLog(new RegExp(`SMS code for ${phone}: (\\d{4})`))
  const auth = await call(null, 'POST', '/api/v1/authorizations/sms', { verification_key: key, verification_code: code })
  return { token: auth.access_token, user: await call(auth.access_token, 'GET', '/api/v1/user') }
}

const notes = (id) => call(session.token, 'GET', `/api/mobile/custom-notebooks/${id}/notes`)
const note = async (id) => (await call(session.token, 'GET', `/api/mobile/custom-notebooks/notes/${id}`)).note

/** Waits until `check` stops throwing (a service state the page writes in the background). */
async function eventually(check, timeout = 8000) {
  const end = Date.now() + timeout
  for (;;) {
    try {
      return await check()
    } catch (err) {
      if (Date.now() > end) throw err
      await new Promise((r) => setTimeout(r, 150))
    }
  }
}

async function confirm(page, button) {
  await page.locator('.n-dialog').getByRole('button', { name: button }).click()
}

before(async () => {
  const dir = process.env.INKDEN_E2E_FRONTEND
  svc = await startService(dir ? { frontend: false, args: ['--frontend', dir] } : {})
  browser = await launchBrowser()
  const auth = await call(null, 'POST', '/api/v1/authorizations', DEMO)
  session = { token: auth.access_token, user: await call(auth.access_token, 'GET', '/api/v1/user') }
})

after(async () => {
  await browser?.close()
  await svc?.stop()
})

describe('notebooks', () => {
  let notebookId

  it('creates a notebook, then an edit clears its description and colour', async () => {
    const page = await signedInPage()
    await page.goto(`${svc.baseUrl}/#/notebook?tab=custom`)
    await page.getByText('还没有自定义笔记本').waitFor()
    await page.getByRole('button', { name: '+ 新建第一个' }).click()
    await page.locator('.nb-name input').fill('  灵感簿  ')
    await page.locator('.nb-desc input').fill('一句话')
    await page.locator('.swatch[data-color="#446EFA"]').click()
    await page.locator('.nb-save').click()
    await page.getByText('已创建').waitFor()
    const card = page.locator('.notebook-card')
    await card.getByText('灵感簿').waitFor()
    assert.match(await page.locator('.n-tabs-tab', { hasText: '自定义笔记本' }).textContent(), /自定义笔记本\s*1/)
    const [stored] = (await call(session.token, 'GET', '/api/mobile/custom-notebooks')).items
    notebookId = stored.id
    assert.equal(stored.name, '灵感簿')
    assert.equal(stored.description, '一句话')
    assert.equal(stored.color, '#446EFA')

    await card.locator('.edit').click()
    assert.equal(await page.locator('.nb-desc input').inputValue(), '一句话')
    await page.locator('.nb-desc input').fill('')
    await page.locator('.swatch[data-color="none"]').click()
    await page.locator('.nb-save').click()
    await page.getByText('已保存').waitFor()
    const [edited] = (await call(session.token, 'GET', '/api/mobile/custom-notebooks')).items
    assert.equal(edited.description, undefined, 'the cleared description stays cleared')
    assert.equal(edited.color, undefined, 'the cleared colour stays cleared')
    assert.equal(await card.locator('.desc').count(), 0)

    // The books tab is the default for any other tab value.
    await page.goto(`${svc.baseUrl}/#/notebook?tab=other`)
    await page.locator('.book-card:visible').first().waitFor()
    await page.context().close()
  })

  it('saves notes a second after typing, on a quick switch and when leaving, and inserts the quick reference', async () => {
    const page = await signedInPage()
    await page.goto(`${svc.baseUrl}/#/custom-notebook/${notebookId}`)
    await page.getByText('还没有笔记').first().waitFor()
    await page.getByRole('button', { name: '插入 Markdown 速查表' }).click()
    await page.getByText('速查表已插入，可随时编辑').waitFor()
    assert.equal(await page.locator('.note-title input').inputValue(), 'Markdown 速查表 · 30 秒上手')
    await page.locator('.ProseMirror h1', { hasText: 'Markdown 速查表' }).waitFor()
    assert.ok((await page.locator('.ProseMirror pre').count()) >= 6, 'each section shows its marks in a fenced example')

    // A blank note, typed into: saved one second after the last key.
    await page.getByRole('button', { name: '新建笔记' }).click()
    await eventually(async () => assert.equal((await notes(notebookId)).items.length, 2))
    const [b, a] = (await notes(notebookId)).items
    await page.locator(`.note-row[data-id="${b.id}"].active`).waitFor()
    await page.locator('.note-title input').fill('雨夜')
    await page.locator('.ProseMirror').click()
    await page.keyboard.type('船灯在雨里晃')
    await page.getByText('编辑中…').waitFor()
    await page.getByText(/已保存 · \d\d:\d\d/).waitFor()
    const savedB = await note(b.id)
    assert.equal(savedB.title, '雨夜')
    assert.match(savedB.content_html, /船灯在雨里晃/)
    assert.equal(savedB.words_count, 6)
    assert.match(await page.locator(`.note-row[data-id="${b.id}"] .row-meta`).textContent(), /^6 字 · /)

    // Typing and switching at once: the typed text lands on B, not on A which is now open.
    await page.locator('.ProseMirror').click()
    await page.keyboard.press('End')
    await page.keyboard.type('，桥下无人')
    await page.locator(`.note-row[data-id="${a.id}"]`).click()
    await page.locator(`.note-row[data-id="${a.id}"].active`).waitFor()
    await eventually(async () => assert.match((await note(b.id)).content_html, /桥下无人/))
    assert.doesNotMatch((await note(a.id)).content_html, /桥下无人/)
    assert.equal(await page.locator('.note-title input').inputValue(), 'Markdown 速查表 · 30 秒上手')

    // Typing and leaving the page before the timer runs: the text is saved on the way out.
    await page.locator('.note-title input').fill('速查表（改）')
    await page.evaluate(() => {
      location.hash = '#/trash'
    })
    await page.getByText('软删除的内容默认保留 15 天，过期自动清理；也可手动彻底删除').waitFor()
    await eventually(async () => assert.equal((await note(a.id)).title, '速查表（改）'))
    await page.context().close()
  })

  it('exports the note as text and shares it as a long image', async () => {
    const page = await signedInPage()
    await page.goto(`${svc.baseUrl}/#/custom-notebook/${notebookId}`)
    const [first] = (await notes(notebookId)).items
    await page.locator(`.note-row[data-id="${first.id}"].active`).waitFor()
    const title = await page.locator('.note-title input').inputValue()

    const [textDownload] = await Promise.all([page.waitForEvent('download'), page.locator('.export').click()])
    assert.equal(textDownload.suggestedFilename(), `${title}.txt`)
    const text = await (await textDownload.createReadStream()).toArray()
    assert.ok(Buffer.concat(text).toString('utf8').length > 0)

    const [image] = await Promise.all([page.waitForEvent('download'), page.locator('.share').click()])
    assert.equal(image.suggestedFilename(), `${title}-长图.png`)
    const bytes = Buffer.concat(await (await image.createReadStream()).toArray())
    assert.deepEqual([...bytes.subarray(1, 4)], [...Buffer.from('PNG')])
    const ratio = await page.evaluate(() => window.devicePixelRatio || 2)
    assert.equal(bytes.readUInt32BE(16), Math.round(750 * ratio), 'the long image is 750 wide at the device pixel ratio')
    assert.ok(bytes.readUInt32BE(20) > 750 * ratio, 'and grows with the text')
    await page.context().close()
  })

  it('exports a note holding Markdown characters as its text, escapes never shown', async () => {
    const lines = ['变量 snake_case_name 和 [注] 以及 5*3=15 还有 ***', '好啊~她笑着说']
    const { note: made } = await call(session.token, 'POST', `/api/mobile/custom-notebooks/${notebookId}/notes`, {
      title: '转义',
      content_html: lines.map((l) => `<p>${l}</p>`).join(''),
    })
    const page = await signedInPage()
    await page.goto(`${svc.baseUrl}/#/custom-notebook/${notebookId}`)
    await page.locator(`.note-row[data-id="${made.id}"]`).click()
    await page.locator('.ProseMirror').getByText('她笑着说').waitFor()
    const [download] = await Promise.all([page.waitForEvent('download'), page.locator('.export').click()])
    assert.equal(download.suggestedFilename(), '转义.txt')
    const text = Buffer.concat(await (await download.createReadStream()).toArray()).toString('utf8')
    assert.equal(text, lines.join('\n\n'))
    await page.context().close()
  })

  it('moves a note to the trash, restores it from the trash page and purges it for good', async () => {
    const page = await signedInPage()
    await page.goto(`${svc.baseUrl}/#/custom-notebook/${notebookId}`)
    const [victim] = (await notes(notebookId)).items
    await page.locator(`.note-row[data-id="${victim.id}"] .row-delete`).click()
    await confirm(page, '移到回收站')
    await page.getByText('已移到回收站').waitFor()
    await page.locator(`.note-row[data-id="${victim.id}"]`).waitFor({ state: 'detached' })

    // A deleted quick note is no notebook note: the "笔记" tab still counts and lists only the one above.
    const quick = await call(session.token, 'POST', '/api/mobile/notes', { content: '一条闪念' })
    await call(session.token, 'DELETE', `/api/mobile/notes/${quick.id}`)

    await page.goto(`${svc.baseUrl}/#/trash`)
    await page.locator('.n-tabs-tab', { hasText: '笔记 1' }).click()
    const row = page.locator(`.trash-item[data-id="${victim.id}"]`)
    await row.getByText('还剩 15 天自动清理').waitFor()
    assert.equal(await page.locator('.trash-item').count(), 1)
    await row.locator('.restore').click()
    await page.getByText('已恢复').waitFor()
    await page.getByText('没有已删除的笔记').waitFor()
    assert.equal((await note(victim.id)).id, victim.id)

    await call(session.token, 'DELETE', `/api/mobile/custom-notebooks/notes/${victim.id}`)
    await page.reload()
    await page.locator('.n-tabs-tab', { hasText: '笔记 1' }).click()
    await row.locator('.purge').click()
    await page.getByText('彻底删除？').waitFor()
    await confirm(page, '彻底删除')
    await page.getByText('已彻底删除').waitFor()
    await page.getByText('没有已删除的笔记').waitFor()
    const gone = await request(svc, 'POST', '/api/mobile/trash/restore', { token: session.token, json: { type: 'note', id: victim.id } })
    assert.equal(gone.status, 404)
    await page.context().close()
  })

  it('keeps another writer out of the notebook', async () => {
    const other = await signInBySms('13900139001')
    for (const [method, path] of [
      ['GET', `/api/mobile/custom-notebooks/${notebookId}/notes`],
      ['PATCH', `/api/mobile/custom-notebooks/${notebookId}`],
      ['DELETE', `/api/mobile/custom-notebooks/${notebookId}`],
    ]) {
      const res = await request(svc, method, path, { token: other.token, json: method === 'GET' ? undefined : { name: '偷改' } })
      assert.equal(res.status, 404, `${method} ${path}`)
    }
    const page = await signedInPage(other)
    await page.goto(`${svc.baseUrl}/#/custom-notebook/${notebookId}`)
    await page.getByText(/加载失败：笔记本不存在/).waitFor()
    assert.equal(await page.locator('.notebook-name').textContent(), '笔记本')
    await page.context().close()
  })
})
