// Manuscript import end to end against a fresh local service: a GB18030 .txt file and a Word .docx file from the
// workspace card through the four steps into the editor with their text intact, a refused oversize file, refused
// Word zip bombs, and another writer kept out.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import iconv from 'iconv-lite'
import { startService } from './lib/service.mjs'
import { call as callService, request } from './lib/call.mjs'
import { launchBrowser, openSignedInPage } from './lib/browser.mjs'
import { docxOf, documentPackage } from './lib/zip.mjs'

const DEMO = { username: '13800138000', password: 'inkden-demo-2024' }
const MANUSCRIPT = '第一卷 长安\n第一章 雨夜\n船灯在雨里晃。\n*他*说：# 不是标题\n第二章 渡口\n1. 不是列表\n第二卷 江南\n第三章 归舟\n桥下无人。\n'

let svc
let browser
let session

const call = (token, method, path, body) => callService(svc, token, method, path, body)

const signedInPage = () => openSignedInPage(browser, svc, session)

async function openWizard(page) {
  await page.goto(`${svc.baseUrl}/#/`)
  await page.getByText('导入文稿').first().click()
  await page.locator('.import-wizard').waitFor()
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

describe('manuscript import', () => {
  it('imports a GB18030 file into a new book that opens in the editor with its text intact', async () => {
    const page = await signedInPage()
    await openWizard(page)
    await page.locator('.file-input').setInputFiles({ name: '长安旧稿.TXT', mimeType: 'text/plain', buffer: iconv.encode(MANUSCRIPT, 'gb18030') })
    await page.locator('.file-name', { hasText: '长安旧稿.TXT' }).waitFor()
    await page.locator('.parse').click()
    await page.getByText('共 2 卷 · 3 章').waitFor()
    assert.equal(await page.locator('.remove-volume').count(), 2)
    await page.locator('.next').click()
    assert.equal(await page.locator('.book-name input').inputValue(), '长安旧稿')
    await page.locator('.create').click()
    await page.waitForURL(/#\/editor\/\d+/)
    const bookId = Number(page.url().match(/#\/editor\/(\d+)/)[1])
    await page.locator('.ProseMirror', { hasText: '船灯在雨里晃。' }).waitFor()
    const text = await page.locator('.ProseMirror').innerText()
    assert.match(text, /\*他\*说：# 不是标题/, 'Markdown marks in the manuscript stay text')

    const structure = await call(session.token, 'GET', `/api/mobile/notebook/books/${bookId}/structure`)
    assert.deepEqual(
      structure.volumes.map((v) => [v.name, v.chapters.map((c) => c.name)]),
      [
        ['第一卷 长安', ['第一章 雨夜', '第二章 渡口']],
        ['第二卷 江南', ['第三章 归舟']],
      ],
    )
    // Another writer cannot reach the imported book.
    const { key } = await call(null, 'POST', '/api/v1/verificationCodes', { phone: '13900139002' })
    const [, code] = await svc.waitForLog(/SMS code for 13900139002: (\d{4})/)
    const other = await call(null, 'POST', '/api/v1/authorizations/sms', { verification_key: key, verification_code: code })
    const res = await request(svc, 'GET', `/api/mobile/notebook/books/${bookId}/structure`, { token: other.access_token })
    assert.equal(res.status, 404)
    await page.context().close()
  })

  it('shows the service refusing a file over 10 MB', async () => {
    const page = await signedInPage()
    await openWizard(page)
    await page.locator('.file-input').setInputFiles({ name: '太长.txt', mimeType: 'text/plain', buffer: Buffer.alloc(10 * 1024 * 1024 + 1, 0x61) })
    await page.locator('.file-size', { hasText: '10.00 MB' }).waitFor()
    await page.locator('.parse').click()
    await page.locator('.import-wizard .error', { hasText: '文件不能超过 10MB' }).waitFor()
    await page.context().close()
  })

  it('imports a Word file that opens in the editor with its paragraphs, tabs and marks intact', async () => {
    const page = await signedInPage()
    await openWizard(page)
    const docx = docxOf([
      ['第一卷 长安'],
      ['第一章 ', '雨夜'],
      ['船灯<在>雨里&晃。'],
      ['*他*说：', '\t', '# 不是标题'],
      ['第二章 渡口'],
      ['桥下无人。'],
    ])
    await page.locator('.file-input').setInputFiles({
      name: '雨夜旧稿.docx',
      mimeType: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
      buffer: docx,
    })
    await page.locator('.parse').click()
    await page.getByText('共 1 卷 · 2 章').waitFor()
    await page.locator('.next').click()
    assert.equal(await page.locator('.book-name input').inputValue(), '雨夜旧稿')
    await page.locator('.create').click()
    await page.waitForURL(/#\/editor\/\d+/)
    const bookId = Number(page.url().match(/#\/editor\/(\d+)/)[1])
    await page.locator('.ProseMirror', { hasText: '船灯<在>雨里&晃。' }).waitFor()
    const text = await page.locator('.ProseMirror').innerText()
    assert.match(text, /\*他\*说：\s+# 不是标题/, 'runs, the tab and the Markdown marks stay text')

    const structure = await call(session.token, 'GET', `/api/mobile/notebook/books/${bookId}/structure`)
    assert.deepEqual(
      structure.volumes.map((v) => [v.name, v.chapters.map((c) => c.name)]),
      [['第一卷 长安', ['第一章 雨夜', '第二章 渡口']]],
    )
    await page.context().close()
  })

  it('refuses a Word zip bomb, whether or not its headers admit the size, and shows why', async () => {
    // 65 MB of one letter is about 64 KB deflated.
    const huge = Buffer.alloc(65 * 1024 * 1024, 0x61)
    const page = await signedInPage()
    await openWizard(page)
    for (const claimedSize of [undefined, 2048]) {
      await page.locator('.file-input').setInputFiles({ name: '炸弹.docx', mimeType: 'application/octet-stream', buffer: documentPackage(huge, { claimedSize }) })
      await page.locator('.import-wizard .error').waitFor({ state: 'detached' })
      await page.locator('.parse').click()
      await page.locator('.import-wizard .error', { hasText: '文稿内容过大，解压后超过 64MB，无法导入' }).waitFor()
      await page.locator('.import-wizard .remove-file').click()
    }
    // The service is still up and answers.
    assert.ok(Array.isArray((await call(session.token, 'GET', '/api/mobile/custom-notebooks')).items))
    await page.context().close()
  })
})
