// The script editor against a fresh local service. On the sample script: the graph of the first scene, an edit
// played back before its automatic save would have run, the gated option of the second scene opened by a choice in
// the first, and the variables cleared by a replay. On a new script: a check that finds an unregistered variable
// and registers it from the issue, and a snapshot restored over an edit.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { startService } from './lib/service.mjs'
import { call as callService } from './lib/call.mjs'
import { launchBrowser, openSignedInPage } from './lib/browser.mjs'

const DEMO = { username: '13800138000', password: 'inkden-demo-2024' }

let svc
let browser
let session

const call = (token, method, path, body) => callService(svc, token, method, path, body)

const signedInPage = () => openSignedInPage(browser, svc, session)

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

describe('script branch graph and playthrough', () => {
  it('draws the sample scene, previews unsaved edits, and takes the gated option after the choice that opens it', async () => {
    const sample = await call(session.token, 'POST', '/api/mobile/script/example', {})
    const page = await signedInPage()
    await page.goto(`${svc.baseUrl}/#/script/0/${sample.id}`)
    await page.locator('[data-test="beat-text"]').first().waitFor()

    // The graph: five drawn beats (the marker and the note are left out), the choice's two lettered branches.
    await page.locator('[data-test="graph-toggle"]').click()
    await page.locator('[data-test="branch-graph"]').waitFor()
    assert.equal(await page.locator('[data-test="graph-node"]').count(), 5)
    assert.equal(await page.locator('[data-test="graph-end"]').textContent().then((t) => t.trim()), '结束')
    const paths = await page.locator('[data-test="graph-edge"] path').evaluateAll((ps) => ps.map((p) => p.getAttribute('d')))
    assert.ok(paths.includes('M250 200 L340 200 L340 290 L250 290'), paths.join('\n'))
    assert.ok(paths.includes('M250 216 L332 216 L332 372 L250 372'), paths.join('\n'))
    assert.deepEqual(
      await page.locator('[data-test="graph-edge"] text').allTextContents(),
      ['A', 'B'],
    )
    await page.locator('[data-test="graph-toggle"]').click()

    // An edit right before 预演 is saved first and played.
    const first = page.locator('[data-test="beat-text"]').first()
    await first.fill('凌晨一点，雨停了又下。')
    await page.locator('[data-test="script-preview"]').click()
    await page.locator('.n-card-header').getByText('预演 · 玩家视角').waitFor()
    const dialog = page.locator('[data-test="playthrough"]')
    await dialog.waitFor()
    const transcript = dialog.locator('[data-test="playthrough-transcript"]')
    await transcript.getByText('便利店 · 夜 · 潮湿、安静').waitFor()
    await dialog.locator('[data-test="playthrough-step"]').click()
    await transcript.getByText('凌晨一点，雨停了又下。').waitFor()
    const stored = await call(session.token, 'GET', `/api/mobile/script/scripts/${sample.id}`)
    assert.equal(stored.script.acts[0].scenes[0].beats[0].text, '凌晨一点，雨停了又下。')

    await dialog.locator('[data-test="playthrough-ff"]').click()
    await transcript.getByText('◈ 伏笔：林夏的包里露出半张被雨泡皱的车票。').waitFor()
    await dialog.locator('[data-test="playthrough-option"]', { hasText: '递给她一条干毛巾' }).click()
    await transcript.getByText('affection.lin+1 → 1').waitFor()
    assert.equal((await dialog.locator('[data-test="playthrough-vars"]').textContent()).trim(), 'affection.lin=1')
    await dialog.locator('[data-test="playthrough-ff"]').click()
    await transcript.getByText('— 本场结束 —').waitFor()
    assert.equal(await dialog.locator('[data-test="playthrough-step"]').count(), 0)

    await dialog.locator('[data-test="playthrough-next-scene"]').click()
    await transcript.getByText('门外屋檐').waitFor()
    await dialog.locator('[data-test="playthrough-ff"]').click()
    const gated = dialog.locator('[data-test="playthrough-option"]', { hasText: '追出去把车票还给她' })
    assert.equal(await gated.isEnabled(), true)
    await gated.click()
    await transcript.getByText('flags.returned_ticket=true').waitFor()
    await dialog.locator('[data-test="playthrough-step"]').click()
    await transcript.getByText('原来车票在你这儿……明天，我还会来的。').waitFor()
    // The line's `next` is "end": the same step ends the scene (the first end entry is the first scene's).
    await transcript.getByText('— 本场结束 —').nth(1).waitFor()
    assert.equal(await dialog.locator('[data-test="playthrough-next-scene"]').count(), 0)

    // A replay of the second scene starts without the affection, so the option is blocked.
    await dialog.locator('[data-test="playthrough-replay"]').click()
    assert.equal((await dialog.locator('[data-test="playthrough-vars"]').textContent()).trim(), '变量未变动')
    await dialog.locator('[data-test="playthrough-ff"]').click()
    await gated.waitFor()
    assert.equal(await gated.isEnabled(), false)
    assert.equal(await gated.getAttribute('title'), '条件不满足: affection.lin>=1')
    await page.close()
  })

  it('registers a variable from the check, and restores a snapshot over an edit', async () => {
    const created = await call(session.token, 'POST', '/api/mobile/script/standalone/scripts', {
      title: '检查',
      script_type: 'game',
    })
    const sceneId = created.acts[0].scenes[0].id
    const beat = (beat_type, text, payload = {}) => ({
      id: null,
      beat_type,
      speaker_setting_id: null,
      speaker_name: '旁白',
      text,
      payload,
    })
    await call(session.token, 'POST', `/api/mobile/script/scenes/${sceneId}/beats/batch`, {
      beats: [
        beat('narration', '开场白'),
        beat('choice', '打招呼吗？', { options: [{ text: '打招呼', next: 'end', effects: { 'npc.met': true } }] }),
      ],
    })
    const page = await signedInPage()
    await page.goto(`${svc.baseUrl}/#/script/0/${created.id}`)
    await page.locator('[data-test="beat-text"]').first().waitFor()

    await page.locator('[data-test="script-validate"]').click()
    const issue = page.locator('[data-test="issue"]').filter({ hasText: '变量「npc.met」未注册' })
    await issue.waitFor()
    await page.locator('[data-test="report-counts"]').filter({ hasText: /（1错 \d+警）/ }).waitFor()
    await issue.getByRole('button', { name: '注册' }).click()
    await page.locator('[data-test="side-tab-vars"]').click()
    await page.locator('[data-test="var"]').filter({ hasText: 'npc.met' }).filter({ hasText: 'flag' }).waitFor()
    await page.locator('[data-test="script-validate"]').click()
    await page.locator('[data-test="export-check"]').getByText('全部通过，可导出').waitFor()

    // Snapshot, edit, restore: the editor shows the snapshot's text again.
    await page.locator('[data-test="side-tab-history"]').click()
    await page.getByText('还没有快照，点「立即存档」拍一张').waitFor()
    await page.locator('[data-test="snapshot-now"]').click()
    const manual = page.locator('[data-test="snapshot"]').filter({ hasText: '手动存档' })
    await manual.waitFor()
    assert.match(await manual.textContent(), /2 拍 · \d{1,2}\/\d{1,2} \d{2}:\d{2}/)
    const first = page.locator('[data-test="beat-text"]').first()
    await first.fill('改过的开场白')
    await manual.getByRole('button', { name: '恢复' }).click()
    const confirm = page.locator('.n-dialog').filter({ hasText: '恢复到此快照？' })
    await confirm.getByRole('button', { name: '恢复' }).click()
    await page.getByText('已恢复').waitFor()
    await page.waitForFunction(() => document.querySelector('[data-test="beat-text"]')?.value === '开场白')
    await page.locator('[data-test="snapshot"]').filter({ hasText: '恢复前' }).waitFor()
    const stored = await call(session.token, 'GET', `/api/mobile/script/scripts/${created.id}`)
    assert.equal(stored.script.acts[0].scenes[0].beats[0].text, '开场白')
    await page.close()
  })
})
