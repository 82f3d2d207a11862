// Script export and the push into a game project, in Chromium against a fresh local service: the Markdown and the
// zip downloaded from the header's menu (the zip checked by unzip), an export refused while a choice has no options,
// and the push into a git repository under the service's allowed project root, then refused outside it.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { startService } from './lib/service.mjs'
import { call as callService } from './lib/call.mjs'
import { launchBrowser, openSignedInPage } from './lib/browser.mjs'

const DEMO = { username: '13800138000', password: 'inkden-demo-2024' }

let svc
let browser
let session
let scratch
let games

const call = (token, method, path, body) => callService(svc, token, method, path, body)

const signedInPage = () => openSignedInPage(browser, svc, session, { acceptDownloads: true })

async function openScript(page, id) {
  await page.goto(`${svc.baseUrl}/#/script/0/${id}`)
  await page.locator('[data-test="beat-text"]').first().waitFor()
}

async function pick(page, format) {
  await page.locator('[data-test="script-export"]').click()
  await page.locator(`[data-test="export-menu"] [data-format="${format}"]`).click()
}

const toast = (page, text) => page.locator('.n-message').filter({ hasText: text }).first().waitFor()

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'inkden-e2e-export-'))
  games = join(scratch, 'games')
  mkdirSync(games)
  // The commit the push makes needs an author; the service hands its environment to git.
  process.env.GIT_AUTHOR_NAME = process.env.GIT_COMMITTER_NAME = 'e2e'
  process.env.GIT_AUTHOR_EMAIL = process.env.GIT_COMMITTER_EMAIL = 'e2e@example.invalid'
  const dir = process.env.INKDEN_E2E_FRONTEND
  const roots = ['--project-root', games]
  svc = await startService(dir ? { frontend: false, args: ['--frontend', dir, ...roots] } : { args: roots })
  browser = await launchBrowser()
  const auth = await call(null, 'POST', '/api/v1/authorizations', DEMO)
  session = { token: auth.access_token, user: await call(auth.access_token, 'GET', '/api/v1/user') }
})

after(async () => {
  await browser?.close()
  await svc?.stop()
  if (scratch) rmSync(scratch, { recursive: true, force: true })
})

describe('script export and push', () => {
  it('downloads the sample as Markdown and as an engine zip', async () => {
    const sample = await call(session.token, 'POST', '/api/mobile/script/example', {})
    const page = await signedInPage()
    await openScript(page, sample.id)

    const [markdown] = await Promise.all([page.waitForEvent('download'), pick(page, 'markdown')])
    assert.equal(markdown.suggestedFilename(), '雨夜便利店.md')
    const mdPath = join(scratch, 'sample.md')
    await markdown.saveAs(mdPath)
    const text = readFileSync(mdPath, 'utf8')
    assert.ok(text.startsWith('# 雨夜便利店\n'), text.slice(0, 80))
    assert.ok(text.includes('**林夏**（小声、发抖）：还……还营业吗？我就买把伞。'))
    await toast(page, '已开始下载')

    const [zip] = await Promise.all([page.waitForEvent('download'), pick(page, 'game_json')])
    assert.equal(zip.suggestedFilename(), '雨夜便利店.zip')
    const zipPath = join(scratch, 'sample.zip')
    await zip.saveAs(zipPath)
    assert.match(execFileSync('unzip', ['-t', zipPath], { encoding: 'utf8' }), /No errors detected/)
    const manifest = JSON.parse(execFileSync('unzip', ['-p', zipPath, 'manifest.json'], { encoding: 'utf8' }))
    assert.equal(manifest.title, '雨夜便利店')
    assert.equal(manifest.scenes.length, 2)
    await page.context().close()
  })

  it('refuses the export while a choice has no options and shows the issues', async () => {
    const script = await call(session.token, 'POST', '/api/mobile/script/standalone/scripts', {
      title: '未完',
      script_type: 'short_drama',
    })
    const scene = script.acts[0].scenes[0]
    await call(session.token, 'POST', `/api/mobile/script/scenes/${scene.id}/beats/batch`, {
      beats: [{ id: null, beat_type: 'choice', speaker_setting_id: null, speaker_name: null, text: '去哪', payload: {} }],
    })
    const page = await signedInPage()
    await openScript(page, script.id)
    await page.locator('[data-test="side-tab-clues"]').click()
    let downloaded = false
    page.on('download', () => (downloaded = true))
    await page.locator('[data-test="script-export"]').click()
    // A short drama is never written into a game project.
    assert.equal(await page.locator('[data-test="export-menu"] [data-format="push"]').count(), 0)
    await page.locator('[data-test="export-menu"] [data-format="docx"]').click()
    await toast(page, '剧本还有 1 个错误，修复后才能导出')
    await page.locator('[data-test="export-check"] [data-test="issue"]').first().waitFor()
    assert.equal(await page.locator('[data-test="report-counts"]').textContent().then((t) => t.trim()), '（1错 0警）')
    assert.equal(downloaded, false)
    await page.context().close()
  })

  it('writes the engine files into a game project inside the allowed root and commits them, not outside it', async () => {
    const project = join(games, 'rainy-night')
    mkdirSync(project)
    execFileSync('git', ['init', '-q', project])
    const target = join(project, 'data', 'dialogues', 'prologue')
    const sample = await call(session.token, 'POST', '/api/mobile/script/example', {})
    const page = await signedInPage()
    await openScript(page, sample.id)

    await pick(page, 'push')
    const dialog = page.locator('.n-card').filter({ hasText: '直写游戏工程目录' })
    await dialog.getByText('仅对服务端白名单内的目录生效——本机开发用。').waitFor()
    const write = dialog.locator('[data-test="push-write"]')
    assert.equal(await write.isDisabled(), true)
    await page.locator('#push-folder').fill(`  ${target}  `)
    await write.click()
    await toast(page, '已写入 3 个文件到游戏工程（已 git commit）')
    await dialog.waitFor({ state: 'hidden' })
    const manifest = JSON.parse(readFileSync(join(target, 'manifest.json'), 'utf8'))
    assert.equal(manifest.scenes.length, 2)
    for (const s of manifest.scenes) assert.ok(existsSync(join(target, s.file)), s.file)
    const committed = execFileSync('git', ['-C', project, 'log', '--name-only', '--format=%s'], { encoding: 'utf8' })
    assert.ok(committed.includes('data/dialogues/prologue/manifest.json'), committed)
    assert.equal((await call(session.token, 'GET', `/api/mobile/script/scripts/${sample.id}`)).script.meta.export_dir, target)

    // After a reload the dialog starts from the folder last used; a folder outside the roots is refused.
    await page.reload()
    await page.locator('[data-test="beat-text"]').first().waitFor()
    await pick(page, 'push')
    assert.equal(await page.locator('#push-folder').inputValue(), target)
    const outside = join(scratch, 'elsewhere')
    await page.locator('#push-folder').fill(outside)
    await dialog.locator('[data-test="push-write"]').click()
    await toast(page, '该目录不在服务端白名单内，不能写入')
    assert.equal(await dialog.isVisible(), true)
    assert.equal(existsSync(outside), false)
    await page.context().close()
  })
})
