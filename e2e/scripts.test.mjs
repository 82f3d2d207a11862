// Script workshop end to end against a fresh local service: a standalone script, the sample, an adapted short
// drama, and in a book script beats of every type with a picked speaker and a choice gated by a condition, saved
// automatically and still there after a reload.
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

const call = (token, method, path, body) => callService(svc, token, method, path, body)

async function signedInPage() {
  const page = await openSignedInPage(browser, svc, session)
  page.on('console', (m) => m.type() === 'error' && console.error('[console]', m.text()))
  return page
}

/** The stored script as the service has it. */
async function stored(id) {
  return (await call(session.token, 'GET', `/api/mobile/script/scripts/${id}`)).script
}

function scriptIdOf(page) {
  return Number(/#\/script\/\d+\/(\d+)/.exec(page.url())[1])
}

before(async () => {
  const dir = process.env.INKDEN_E2E_FRONTEND
  svc = await startService(dir ? { frontend: false, args: ['--frontend', dir] } : {})
  browser = await launchBrowser()
  const auth = await call(null, 'POST', '/api/v1/authorizations', DEMO)
  session = { token: auth.access_token, user: await call(auth.access_token, 'GET', '/api/v1/user') }
  book = await call(session.token, 'POST', '/api/mobile/notebook/books', { name: '雨巷' })
  await call(session.token, 'POST', `/api/mobile/worldbuild/books/${book.id}/settings`, {
    type: 'character',
    name: '林夏',
    aliases: ['小夏'],
  })
  await call(session.token, 'POST', `/api/mobile/worldbuild/books/${book.id}/settings`, { type: 'character', name: '周屿' })
  const structure = await call(session.token, 'GET', `/api/mobile/notebook/books/${book.id}/structure`)
  const chapter = structure.volumes.flatMap((v) => v.chapters)[0]
  await call(session.token, 'PATCH', `/api/mobile/notebook/chapters/${chapter.id}`, {
    name: '初遇',
    content: '<p>雨夜，便利店。</p><p>林夏说：「还营业吗？」</p>',
  })
})

after(async () => {
  await browser?.close()
  await svc?.stop()
})

describe('script workshop', () => {
  it('creates a standalone script from the empty hub and opens it on one empty narration beat', async () => {
    const page = await signedInPage()
    await page.goto(`${svc.baseUrl}/#/script/0`)
    await page.getByText('把剧情写成可导出的剧本').waitFor()
    await page.getByRole('button', { name: '创建第一个剧本' }).click()
    await page.locator('[data-test="script-title"] input').fill('  序章  ')
    await page.locator('.type-chip[data-type="short_drama"]').click()
    assert.equal(await page.getByText('AI 从本书章节改编初稿').count(), 0)
    await page.getByRole('button', { name: '创建并编辑' }).click()
    await page.waitForURL(/#\/script\/0\/\d+/)
    assert.equal(await page.locator('[data-test="script-title-input"]').inputValue(), '序章')
    assert.equal(await page.locator('.badge').textContent(), '短剧')
    assert.equal(await page.locator('[data-test="beat"]').count(), 1)
    assert.equal(await page.locator('[data-test="beat"]').getAttribute('data-type'), 'narration')
    // The only beat cannot be deleted.
    await page.locator('[data-test="beat-delete"]').click()
    assert.equal(await page.locator('[data-test="beat"]').count(), 1)
    await page.context().close()
  })

  it('makes the sample and opens it with its two scenes', async () => {
    const page = await signedInPage()
    await page.goto(`${svc.baseUrl}/#/script/${book.id}`)
    await page.getByRole('button', { name: '示例剧本' }).click()
    await page.waitForURL(/#\/script\/\d+\/\d+/)
    await page.getByText('示例已生成，打开预演试试选择分支').waitFor()
    assert.equal(await page.locator('[data-test="script-title-input"]').inputValue(), '雨夜便利店')
    assert.equal(await page.locator('[data-test="scene-row"]').count(), 2)
    await page.locator('[data-test="script-validate"]').click()
    await page.locator('.n-message__content', { hasText: /无错误|校验全部通过/ }).first().waitFor()
    await page.context().close()
  })

  it('adapts a chapter into a short drama with one scene', async () => {
    const page = await signedInPage()
    await page.goto(`${svc.baseUrl}/#/script/${book.id}`)
    await page.getByRole('button', { name: '新建剧本' }).click()
    await page.locator('.type-chip[data-type="short_drama"]').click()
    await page.getByText('AI 从本书章节改编初稿').click()
    const submit = page.getByRole('button', { name: 'AI 改编并编辑' })
    assert.equal(await submit.isDisabled(), true)
    await page.locator('[data-test="adapt-chapter"]').click()
    await page.locator('.n-base-select-option').first().click()
    await submit.click()
    await page.getByText('改编完成：1 场').waitFor()
    await page.waitForURL(/#\/script\/\d+\/\d+/)
    await page.locator('[data-test="scene-row"]').first().waitFor()
    const script = await stored(scriptIdOf(page))
    assert.equal(script.script_type, 'short_drama')
    assert.equal(script.acts[0].scenes.length, 1)
    assert.equal(await page.locator('[data-test="scene-row"]').count(), 1)
    await page.context().close()
  })

  it('edits beats of every type with a picked speaker and a gated choice, saved automatically across a reload', async () => {
    const created = await call(session.token, 'POST', `/api/mobile/script/books/${book.id}/scripts`, {
      title: '第一集',
      script_type: 'game',
    })
    const page = await signedInPage()
    await page.goto(`${svc.baseUrl}/#/script/${book.id}/${created.id}`)
    const beats = page.locator('[data-test="beat"]')
    const text = (i) => beats.nth(i).locator('[data-test="beat-text"]')
    const setType = async (i, type) => {
      await beats.nth(i).locator('[data-test="beat-type"]').click()
      await beats.nth(i).locator(`.type-menu li[data-type="${type}"]`).dispatchEvent('mousedown')
    }

    await text(0).fill('雨夜，便利店的门开了。')
    await text(0).press('Enter')
    await setType(1, 'line')
    await beats.nth(1).locator('[data-test="speaker-input"]').fill('@小')
    await page.locator('[data-test="speaker-list"] li').first().dispatchEvent('mousedown')
    assert.equal(await beats.nth(1).locator('[data-test="speaker-input"]').inputValue(), '林夏')
    await beats.nth(1).locator('[data-test="beat-delivery"]').selectOption('tone')
    await beats.nth(1).locator('[data-test="beat-tone"]').fill('小声')
    await text(1).fill('还营业吗？')
    await text(1).press('Enter')
    assert.equal(await beats.nth(2).getAttribute('data-type'), 'line')
    await setType(2, 'marker')
    await beats.nth(2).locator('[data-test="beat-kind"]').selectOption('伏笔')
    await text(2).fill('她包里露出半张车票。')
    await text(2).press('Enter')
    await setType(3, 'note')
    await text(3).fill('下一场回收车票')
    await page.locator('[data-test="new-beat"]').click()
    await setType(4, 'choice')
    await page.locator('[data-test="save-state"]').filter({ hasText: '已保存' }).waitFor()

    // The choice: A back to the first beat when affection.lin >= 1, B ends the scene and is the main line.
    const choice = beats.nth(4)
    await text(4).fill('你会怎么回应？')
    await choice.locator('[data-test="option-text"]').first().fill('递毛巾')
    await choice.locator('[data-test="option-target"]').first().selectOption({ index: 1 })
    await choice.locator('[data-test="option-add"]').click()
    await choice.locator('[data-test="option-text"]').nth(1).fill('指向货架')
    await choice.locator('[data-test="option-star"]').nth(1).click()
    await choice.locator('[data-test="option-rules"]').first().click()
    await choice.locator('[data-test="kv-add"]').first().click()
    await choice.locator('[data-test="kv-key"]').first().fill('affection.lin')
    await choice.locator('[data-test="kv-value"]').first().fill('>=1')
    await page.locator('[data-test="save-state"]').filter({ hasText: '待保存…' }).waitFor()
    await page.locator('[data-test="save-state"]').filter({ hasText: '已保存' }).waitFor()

    await page.reload()
    await beats.first().waitFor()
    assert.deepEqual(await beats.evaluateAll((els) => els.map((e) => e.getAttribute('data-type'))), [
      'narration',
      'line',
      'marker',
      'note',
      'choice',
    ])
    assert.equal(await text(1).inputValue(), '还营业吗？')
    assert.equal(await beats.nth(1).locator('[data-test="beat-tone"]').inputValue(), '小声')
    assert.equal(await beats.nth(2).locator('[data-test="beat-kind"]').inputValue(), '伏笔')

    const scene = (await stored(created.id)).acts[0].scenes[0]
    const [first, line, , , gate] = scene.beats
    assert.equal(line.speaker_name, '林夏')
    assert.equal(typeof line.speaker_setting_id, 'number')
    assert.equal(line.payload.tone, '小声')
    assert.equal(scene.beats.length, 5)
    const [a, b] = gate.payload.options
    assert.deepEqual(a.if, { 'affection.lin': '>=1' })
    assert.equal(String(a.next), String(first.id))
    assert.equal(a.starred, false)
    assert.equal(b.starred, true)
    assert.equal(b.next, 'end')
    // The condition is registered once the variable is: the script then validates without errors.
    await call(session.token, 'POST', `/api/mobile/script/scripts/${created.id}/vars`, {
      var_key: 'affection.lin',
      var_kind: 'affection',
    })
    const report = await call(session.token, 'POST', `/api/mobile/script/scripts/${created.id}/validate`, {})
    assert.equal(report.errors, 0, JSON.stringify(report))
    await page.context().close()
  })

  it('saves the scene being left before another scene loads', async () => {
    const created = await call(session.token, 'POST', '/api/mobile/script/standalone/scripts', {
      title: '两场',
      script_type: 'game',
    })
    const page = await signedInPage()
    await page.goto(`${svc.baseUrl}/#/script/0/${created.id}`)
    await page.locator('[data-test="add-scene"]').first().click()
    await page.locator('[data-test="scene-row"]').nth(1).waitFor()
    // The new scene is selected; go back to the first and type, then switch at once (well within 900 ms).
    await page.locator('[data-test="scene-row"]').first().click()
    await page.locator('[data-test="beat-text"]').first().fill('第一场的字')
    await page.locator('[data-test="scene-row"]').nth(1).click()
    await page.waitForFunction(() => document.querySelectorAll('[data-test="scene-row"]')[1]?.classList.contains('selected'))
    const scenes = (await stored(created.id)).acts[0].scenes
    assert.equal(scenes[0].beats[0].text, '第一场的字')
    assert.equal(await page.locator('[data-test="scene-row"]').first().locator('.count').textContent(), '1')
    await page.context().close()
  })
})
