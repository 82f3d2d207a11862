// Launches Debian's Chromium through playwright-core, headless, with the network-quiet flags this machine needs.
import { chromium } from 'playwright-core'

export async function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  })
}

/**
 * A new browser context whose pages talk to the given local service (the interface is served by it as well).
 * @param {import('playwright-core').Browser} browser
 * @param {string} baseUrl
 */
export async function newContext(browser, baseUrl, options = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, ...options })
  await context.addInitScript((base) => {
    if (!localStorage.getItem('inkden_api_base')) localStorage.setItem('inkden_api_base', base)
  }, baseUrl)
  return context
}

/**
 * A page signed in as `session` ({ token, user }) on the given service, with the one-time invitation banner already
 * seen; script errors of the page are printed. `options` go to the browser context (e.g. acceptDownloads).
 */
export async function openSignedInPage(browser, svc, session, options = {}) {
  const context = await newContext(browser, svc.baseUrl, options)
  await context.addInitScript(
    ([token, user]) => {
      localStorage.setItem('inkden_token', token)
      localStorage.setItem('inkden_user', user)
      localStorage.setItem('inkden_invite_banner_shown', '1')
    },
    [session.token, JSON.stringify(session.user)],
  )
  const page = await context.newPage()
  page.on('pageerror', (err) => console.error('[page error]', err))
  return page
}
