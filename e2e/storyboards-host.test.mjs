// A storyboard in the real host (WebKitGTK under Xvfb): from the editor's button through "开始改编", pictures,
// voices and the composed film, which WebKit's own media stack must load and play.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { startSignedInHost } from './lib/host.mjs'
import { startService } from './lib/service.mjs'
import { makeBook, signIn } from './editor.helpers.mjs'

const CHAPTER = [
  '入冬的第一场雪落在青冥山的石阶上，山门前的老松压弯了枝。',
  '林远背着药篓，一步一步往上走，呼出的白气很快散在风里。',
  '“你就是今年唯一通过试炼的人？”少女问。',
  '林远点头说：“我来求师父。”',
].join('\n\n')

let svc, h, book

/** Clicks the first button whose text is `text` (the page's own buttons, as a writer would). */
const clickButton = (text) =>
  h.execute(
    `const b = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0] && !b.disabled)
     if (b) b.click(); return !!b`,
    text,
  )
const pageHas = (text, ms = 60000) => h.waitFor(`return document.body.innerText.includes(arguments[0])`, (v) => v, ms, [text])

before(async () => {
  const dir = process.env.INKDEN_E2E_FRONTEND
  const args = ['--media-pace', '0.3']
  svc = await startService(dir ? { frontend: false, args: ['--frontend', dir, ...args] } : { args })
  const session = await signIn(svc)
  book = await makeBook(svc, session.token, [{ name: '山门雪', content: CHAPTER }])
  h = await startSignedInHost(svc, session, { hash: `#/editor/${book.bookId}/${book.chapterIds[0]}`, ready: `return !!document.querySelector('[data-testid="storyboard-button"]')` })
})

after(async () => {
  await h?.stop()
  await svc?.stop()
})

test('a chapter becomes a playable film in the host', { timeout: 240000 }, async () => {
  await h.execute(`document.querySelector('[data-testid="storyboard-button"]').click()`)
  await h.waitFor(`return location.hash`, (v) => v === `#/manju/${book.bookId}/${book.chapterIds[0]}`)
  await pageHas('把小说改编成漫剧', 20000)
  assert.ok(await clickButton('开始改编'))
  await pageHas('分镜完成，共 4 个镜头')
  assert.ok(await clickButton('生成分镜图'))
  await pageHas('全部镜头出图完成')
  await h.waitFor(`return document.querySelectorAll('.shot-frame img').length`, (n) => n === 4)
  assert.ok(await clickButton('生成配音'))
  await pageHas('配音完成，点台词/旁白旁的播放按钮试听')
  assert.ok(await clickButton('合成漫剧'))
  await pageHas('漫剧成片合成完成，页面顶部可播放和下载', 150000)
  const film = await h.waitFor(
    `const v = document.querySelector('[data-testid="film"]')
     if (!v) return null
     if (v.readyState < 1) { v.load?.(); return { ready: v.readyState, error: v.error && v.error.code } }
     return { ready: v.readyState, duration: v.duration, width: v.videoWidth }`,
    (v) => v && (v.duration > 0 || v.error),
    60000,
  )
  assert.ok(!film.error && film.duration > 10, JSON.stringify(film))
  // It plays: time moves on.
  await h.execute(`const v = document.querySelector('[data-testid="film"]'); v.muted = true; v.play()`)
  await h.waitFor(`return document.querySelector('[data-testid="film"]').currentTime`, (t) => t > 0.5, 30000)
})
