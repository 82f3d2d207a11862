// The tool dock's Agent against the real local service: the writer's goal goes to the continuation as its
// direction, the segment streams in, "采纳并继续" puts it into the chapter and the next advance builds on it.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import {
  launchBrowser,
  makeBook,
  openEditor,
  readChapter,
  signIn,
  signedInContext,
  startEditorService,
  SURFACE,
  waitForStatus,
} from './editor.helpers.mjs'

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

const DOCK = '[data-testid="tool-dock"]'

describe('tool dock agent', () => {
  it('advances by the free-text goal, and an accepted segment lands in the chapter', async () => {
    const { bookId, chapterIds } = await makeBook(svc, session.token, [
      { name: '推进章', content: '林远推开山门，雪还在下。' },
    ])
    const context = await signedInContext(browser, svc, session)
    try {
      const page = await openEditor(context, svc, bookId, chapterIds[0], '林远推开山门')
      await page.locator(`${DOCK} .dock-rail-tab[data-tab="ai"]`).click()
      const panel = page.locator(`${DOCK} [data-panel="ai"]`)
      await panel.getByRole('button', { name: 'Agent', exact: true }).click()
      await panel.locator('textarea[placeholder^="例如：让主角识破女二的阴谋"]').fill('  让林远识破少女的来历，并在结尾留一个悬念  ')
      await panel.getByRole('button', { name: 'AI 推进一段' }).click()

      await panel.getByRole('button', { name: '采纳并继续' }).waitFor({ timeout: 30_000 })
      const segment = (await panel.getByTestId('agent-segment').textContent()).trim()
      assert.equal([...segment].length, 500)
      assert.equal(await page.locator('.n-message').filter({ hasText: 'Agent 推进失败' }).count(), 0)

      await panel.getByRole('button', { name: '采纳并继续' }).click()
      await page.locator(SURFACE).getByText(segment.slice(0, 12)).first().waitFor()
      await waitForStatus(page, '已保存', 15_000)
      assert.ok((await readChapter(svc, session.token, chapterIds[0])).content.includes(segment.slice(0, 12)))

      await panel.getByRole('button', { name: 'AI 推进下一段' }).click()
      await panel.getByRole('button', { name: '采纳并继续' }).waitFor({ timeout: 30_000 })
      assert.notEqual((await panel.getByTestId('agent-segment').textContent()).trim(), segment)
    } finally {
      await context.close()
    }
  })
})
