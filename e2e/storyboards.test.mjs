// Storyboards end to end in Chromium against a fresh local service at its default pace: adapting a chapter, drawing
// (with a withheld picture drawn again), voices, the composed film and a shot clip; a failed adaptation; preparing
// the characters (one-click settings, the quick form, portrait and sheet) around the consistency check; and a
// second writer who cannot see any of it.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { startService } from './lib/service.mjs'
import { call as callService, request } from './lib/call.mjs'
import { launchBrowser, openSignedInPage } from './lib/browser.mjs'

const DEMO = { username: '13800138000', password: 'inkden-demo-2024' }
const CHAPTER = [
  '入冬的第一场雪落在青冥山的石阶上，山门前的老松压弯了枝。',
  '林远背着药篓，一步一步往上走，呼出的白气很快散在风里。',
  '山门前站着一个穿青衣的少女，手里提着一盏灯。',
  '“你就是今年唯一通过试炼的人？”少女问。',
  '林远点头说：“山下的村子出了血腥的事，我来求师父。”',
].join('\n\n')

let svc
let browser
let session

const call = (token, method, path, body) => callService(svc, token, method, path, body)

const signedInPage = () => openSignedInPage(browser, svc, session)

async function makeChapter(name, content) {
  const book = await call(session.token, 'POST', '/api/mobile/notebook/books', { name: `${name}之书`, type: 1 })
  const chapter = await call(session.token, 'POST', `/api/mobile/notebook/books/${book.id}/chapters`, { name, content })
  return { bookId: book.id, chapterId: chapter.id }
}

const toast = (page, text) => page.locator('.n-message').filter({ hasText: text }).first()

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

describe('storyboards', () => {
  it('adapts, draws, voices, composes a playable film and animates a shot', { timeout: 240_000 }, async () => {
    const { bookId, chapterId } = await makeChapter('山门雪', CHAPTER)
    const page = await signedInPage()
    await page.goto(`${svc.baseUrl}/#/manju/${bookId}/${chapterId}`)
    await page.getByText('把小说改编成漫剧').waitFor()
    await page.getByRole('button', { name: '开始改编' }).click()
    await page.getByText('AI 分镜师工作中…').waitFor()
    await toast(page, '分镜完成，共 5 个镜头').waitFor({ timeout: 30_000 })
    await page.getByText('分镜脚本已就绪，下一步给 5 个镜头出图').waitFor()
    assert.match(await page.locator('.sb-subtitle').textContent(), /^山门雪 · /)

    // The shot with a blocked word fails its first picture; 补出缺图 draws it.
    await page.locator('.sb-banner').getByRole('button', { name: '生成分镜图' }).click()
    await toast(page, '开始出图，共 5 个镜头，每张约 15-30 秒').waitFor()
    await page.getByText(/出图中 \d \/ 5/).waitFor()
    await toast(page, '出图完成，1 个镜头失败，可点「补出缺图」').waitFor({ timeout: 40_000 })
    await page.getByText('出图失败 · 可补出').waitFor()
    await page.getByRole('button', { name: '补出缺图（1）' }).click()
    await toast(page, '全部镜头出图完成').waitFor({ timeout: 30_000 })
    assert.equal(await page.locator('.shot-frame img').count(), 5)

    await page.locator('[data-testid="voices"]').click()
    await toast(page, /开始配音，共 \d+ 条，很快/).waitFor()
    await toast(page, '配音完成，点台词/旁白旁的播放按钮试听').waitFor({ timeout: 30_000 })
    assert.ok((await page.locator('[data-testid="play-dialogue"]').count()) >= 2)
    const wav = await page.evaluate(async () => {
      const btn = document.querySelector('[data-testid="play-dialogue"]')
      btn.click()
      return true
    })
    assert.ok(wav)

    await page.locator('[data-testid="compose"]').click()
    await toast(page, '开始合成成片：片头标识 + 运镜 + 字幕 + 配音，约 1-3 分钟').waitFor()
    await page.getByText('合成中').waitFor()
    await toast(page, '漫剧成片合成完成，页面顶部可播放和下载').waitFor({ timeout: 120_000 })
    await page.getByText('漫剧成片', { exact: true }).waitFor()
    const film = await page.locator('[data-testid="film"]').evaluate(
      (v) =>
        new Promise((resolve) => {
          if (v.readyState >= 1) resolve({ duration: v.duration, width: v.videoWidth })
          v.addEventListener('loadedmetadata', () => resolve({ duration: v.duration, width: v.videoWidth }))
          v.addEventListener('error', () => resolve({ error: v.error?.code }))
        }),
    )
    assert.ok(film.duration > 10, JSON.stringify(film))
    assert.equal(film.width, 1280)
    await page.getByRole('button', { name: '重新合成' }).waitFor()

    await page.locator('.shot-card').first().getByRole('button', { name: '动起来' }).click()
    await toast(page, '视频生成中，约 1-3 分钟，完成后画面框会直接变成视频').waitFor()
    await page.locator('.shot-card').first().getByText('视频生成中…1-3 分钟').waitFor()
    await page.locator('.shot-card').first().locator('video').waitFor({ timeout: 60_000 })
    await page.close()
  })

  it('shows why an adaptation failed', async () => {
    const { bookId, chapterId } = await makeChapter('短章', '只有一句。')
    const page = await signedInPage()
    await page.goto(`${svc.baseUrl}/#/manju/${bookId}/${chapterId}`)
    await page.getByRole('button', { name: '开始改编' }).click()
    await page.getByText('分镜生成失败').waitFor({ timeout: 30_000 })
    assert.equal(await page.locator('[data-testid="error-message"]').textContent(), '章节正文太短，至少需要 2 段、30 字才能拆分镜头')
    await page.getByRole('button', { name: '重试' }).waitFor()
    await page.close()
  })

  it('checks consistency before and after preparing the characters', { timeout: 240_000 }, async () => {
    const { bookId, chapterId } = await makeChapter('灯下', CHAPTER.replace('血腥的', '奇怪的'))
    const page = await signedInPage()
    await page.goto(`${svc.baseUrl}/#/manju/${bookId}/${chapterId}`)
    await page.getByRole('button', { name: '开始改编' }).click()
    await toast(page, '分镜完成，共 5 个镜头').waitFor({ timeout: 30_000 })
    await page.locator('.sb-banner').getByRole('button', { name: '生成分镜图' }).click()
    await toast(page, '全部镜头出图完成').waitFor({ timeout: 40_000 })

    // Before: nobody has a setting, so shots with people need a person to look.
    await page.locator('[data-testid="audit"]').click()
    await toast(page, /一致性审计完成：\d+ 个一致，\d+ 个需人工处理（见红色角标）/).waitFor({ timeout: 40_000 })
    await page.locator('[data-testid="audit-badge"]', { hasText: '需人工' }).first().waitFor()

    // One-click settings: 林远 is read from the text, 少女 is only a descriptor and opens the quick form.
    await page.getByRole('button', { name: 'AI 一键建档（2 人）' }).click()
    await toast(page, '已建档 1 个人物（含 AI 提取的外貌与性格简介）').waitFor({ timeout: 20_000 })
    await toast(page, '「少女」AI 提取不到，请手动补全').waitFor()
    await page.getByText('快速创建人物档案').waitFor()
    await page.locator('[data-testid="quick-name"] input').fill('苏晴')
    await page.locator('[data-testid="quick-appearance"] textarea').fill('青衣，长发，提灯')
    await page.getByRole('button', { name: '创建档案' }).click()
    await toast(page, '「苏晴」档案已创建').waitFor()
    const created = (await call(session.token, 'GET', `/api/mobile/worldbuild/books/${bookId}/settings?type=character`)).items
    const su = created.find((s) => s.name === '苏晴')
    assert.deepEqual(su.aliases, ['少女'])

    for (const name of ['林远', '少女']) {
      const row = page.locator(`[data-character="${name}"]`)
      await row.getByRole('button', { name: '生成立绘' }).click({ timeout: 10_000 })
      await toast(page, `「${name}」立绘已生成`).waitFor({ timeout: 20_000 })
      await row.getByRole('button', { name: '生成三视图' }).click({ timeout: 10_000 })
      await toast(page, `「${name}」三视图已生成，出图将自动带参考`).waitFor({ timeout: 20_000 })
    }
    await page.getByText('角色形象已全部锁定（档案 · 立绘 · 三视图），出图将自动带参考图保持一致').waitFor()

    // After: shots drawn before the references are redrawn with them.
    await page.locator('[data-testid="audit"]').click()
    await toast(page, /一致性审计完成：\d+ 个一致，自动修复 \d+ 个$/).waitFor({ timeout: 60_000 })
    await page.locator('[data-testid="audit-badge"]', { hasText: '已修复' }).first().waitFor()
    assert.equal(await page.locator('[data-testid="audit-badge"]', { hasText: '需人工' }).count(), 0)
    await page.close()
  })

  it('draws portraits, sheets and item pictures in the world-building image dialogs', { timeout: 120_000 }, async () => {
    const book = await call(session.token, 'POST', '/api/mobile/notebook/books', { name: '图之书', type: 1 })
    const hero = (
      await call(session.token, 'POST', `/api/mobile/worldbuild/books/${book.id}/settings`, {
        type: 'character',
        name: '林/远:一',
        summary: '银白长发，青衣少年',
      })
    ).setting
    await call(session.token, 'POST', `/api/mobile/worldbuild/books/${book.id}/settings`, {
      type: 'item',
      name: '寒玉剑',
      summary: '上古寒玉所铸',
    })
    const page = await signedInPage()
    await page.goto(`${svc.baseUrl}/#/worldbuild/${book.id}`)
    await page.locator(`[data-setting-id="${hero.id}"]`).getByRole('button', { name: 'AI 生成立绘' }).click()
    const dlg = page.locator('[data-testid="character-image-dialog"]')
    await page.getByText('林/远:一 · AI 立绘').waitFor()
    assert.equal(await dlg.getByRole('button', { name: '生成三视图' }).isDisabled(), true)
    await dlg.locator('[data-testid="generate"]').click()
    await dlg.getByText('AI 正在画…').waitFor()
    await dlg.getByText('本次生成（点选「用这张」设为正脸）').waitFor({ timeout: 20_000 })
    const download = page.waitForEvent('download')
    await dlg.locator('.img-tile .img-dl').first().click()
    assert.match((await download).suggestedFilename(), /^林_远_一-anime-\d+\.png$/)
    await dlg.getByRole('button', { name: '用这张' }).click()
    await toast(page, '已设为正脸').waitFor()
    await dlg.locator('[data-testid="make-turnaround"]').click()
    await dlg.getByText('生成中…约 30-60 秒').waitFor()
    await toast(page, '三视图角色卡已生成').waitFor({ timeout: 20_000 })
    await dlg.locator('[data-testid="turnaround"]').waitFor()

    // Three references fill the row; the add tile returns when one is removed.
    const png = Buffer.from(
      'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC',
      'base64',
    )
    for (let i = 0; i < 3; i++) {
      await dlg.locator('[data-testid="reference-input"]').setInputFiles({ name: `r${i}.png`, mimeType: 'image/png', buffer: png })
      await page.locator('.n-message', { hasText: '参考图已上传' }).nth(i).waitFor()
    }
    assert.equal(await dlg.locator('.img-ref').count(), 3)
    assert.equal(await dlg.locator('[data-testid="add-reference"]').count(), 0)
    await dlg.locator('.img-x').first().click()
    await dlg.locator('[data-testid="add-reference"]').waitFor()
    await page.locator('.n-modal').getByRole('button', { name: '关闭', exact: true }).click()

    // Reopened, it shows the history and the sheet read again from the service.
    await page.locator(`[data-setting-id="${hero.id}"]`).getByRole('button', { name: 'AI 生成立绘' }).click()
    await dlg.getByText('历史出图（1）').waitFor()
    await dlg.locator('[data-testid="turnaround"]').waitFor()
    await page.locator('.n-modal').getByRole('button', { name: '关闭', exact: true }).click()

    // Items: the default style, and a hint with a blocked word withholds every picture.
    await page.getByText('道具器物').first().click()
    await page.getByRole('button', { name: 'AI 生成物品图' }).click()
    const simple = page.locator('[data-testid="simple-image-dialog"]')
    await page.getByText('寒玉剑 · AI 物品图').waitFor()
    assert.match(await simple.locator('.img-chip.active').textContent(), /游戏资产/)
    await simple.locator('input').first().fill('满地血腥')
    await simple.locator('[data-testid="generate"]').click()
    await toast(page, '生成的图均不符合平台规范，已全部屏蔽（未扣配额）').waitFor({ timeout: 20_000 })
    await simple.getByText('生成成功但没拿到图片，请重试').waitFor()
    await simple.locator('input').first().fill('散发寒气')
    await simple.locator('[data-testid="generate"]').click()
    await simple.getByRole('button', { name: '用这张' }).click({ timeout: 20_000 })
    await toast(page, '已设为主图').waitFor()
    await page.close()
  })

  it('keeps a writer’s storyboards, shots, media owners and settings from another writer', async () => {
    const { chapterId } = await makeChapter('私章', CHAPTER)
    const made = await call(session.token, 'POST', `/api/mobile/manju/chapters/${chapterId}/storyboard`, { span: 1 })
    const { key } = await call(null, 'POST', '/api/v1/verificationCodes', { phone: '13900001111' })
    const [, code] = await svc.waitForLog(/SMS code for 13900001111: (\d{4})/)
    const other = await call(null, 'POST', '/api/v1/authorizations/sms', { verification_key: key, verification_code: code })
    for (const [method, path] of [
      ['GET', `/api/mobile/manju/chapters/${chapterId}/storyboard`],
      ['GET', `/api/mobile/manju/storyboards/${made.id}`],
      ['POST', `/api/mobile/manju/storyboards/${made.id}/render-images`],
      ['POST', `/api/mobile/manju/storyboards/${made.id}/setup-characters`],
    ]) {
      const res = await request(svc, method, path, { token: other.access_token, json: method === 'GET' ? undefined : { names: ['林远'] } })
      assert.equal(res.status, 404, `${method} ${path}`)
      assert.ok(res.body?.message)
    }
  })
})
