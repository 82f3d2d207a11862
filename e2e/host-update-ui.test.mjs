// The update as the writer sees it in the real host: 5 s after the main layout opens the toast offers the new
// version; "立即升级" on a tampered package ends in "升级失败：…" with the executable unchanged; on a signed package
// the host installs it and relaunches into the new file.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { createHash, generateKeyPairSync, randomBytes, sign } from 'node:crypto'
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs'
import { arch, tmpdir } from 'node:os'
import { join } from 'node:path'
import { startService, repoRoot } from './lib/service.mjs'
import { call } from './lib/call.mjs'

const MAIN_TITLE = '墨巢 — 让作家有自己的家'
const DEMO = { username: '13800138000', password: 'inkden-demo-2024' }
const PLATFORM = `linux-${arch() === 'arm64' ? 'aarch64' : 'x86_64'}`

function minisignKey() {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519')
  const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url')
  const id = randomBytes(8)
  const pub = `untrusted comment: minisign public key\n${Buffer.concat([Buffer.from('Ed'), id, raw]).toString('base64')}\n`
  return {
    setting: Buffer.from(pub).toString('base64'),
    sign(data, trusted = 'timestamp:0\tfile:inkden') {
      const sig = sign(null, createHash('blake2b512').update(data).digest(), privateKey)
      const global = sign(null, Buffer.concat([sig, Buffer.from(trusted)]), privateKey)
      return `untrusted comment: signature\n${Buffer.concat([Buffer.from('ED'), id, sig]).toString('base64')}\ntrusted comment: ${trusted}\n${global.toString('base64')}\n`
    },
  }
}

let svc, h, work, exe, original, releases, key, session

function publish(version, bytes, signature) {
  const dir = join(releases, version)
  mkdirSync(dir, { recursive: true })
  writeFileSync(join(dir, PLATFORM), bytes)
  writeFileSync(join(dir, `${PLATFORM}.minisig`), signature)
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'inkden-update-ui-'))
  mkdirSync(join(work, 'bin'))
  exe = join(work, 'bin', 'inkden-test')
  copyFileSync(process.env.INKDEN_HOST_BINARY || join(repoRoot, 'build', 'app', 'inkden-test'), exe)
  chmodSync(exe, 0o755)
  original = readFileSync(exe)
  releases = join(work, 'releases')
  key = minisignKey()
  svc = await startService({ args: ['--releases', releases] })
  process.env.INKDEN_HOST_BINARY = exe
  const { startHost } = await import('./lib/host.mjs')
  const endpoint = `${svc.baseUrl}/api/mobile/desktop/update-manifest?platform={{target}}&arch={{arch}}&version={{current_version}}`
  h = await startHost({ args: ['--update-endpoint', endpoint, '--update-pubkey', key.setting] })
  await h.switchToTitle(MAIN_TITLE)
  await h.waitFor(`return location.hash`, (v) => v === '#/login', 20000)
  const token = (await call(svc, null, 'POST', '/api/v1/authorizations', DEMO)).access_token
  const user = await call(svc, token, 'GET', '/api/v1/user')
  session = [svc.baseUrl, token, JSON.stringify(user)]
  await handSession()
})

// WebKit writes local storage to disk lazily, so a session handed over just before an exec may not survive it.
const handSession = () =>
  h.execute(
    `localStorage.setItem('inkden_api_base', arguments[0]);
     localStorage.setItem('inkden_token', arguments[1]);
     localStorage.setItem('inkden_user', arguments[2]);
     localStorage.setItem('inkden_invite_banner_shown', '1');`,
    ...session,
  )

after(async () => {
  await Promise.allSettled([h?.stop(), svc?.stop()])
  if (work) rmSync(work, { recursive: true, force: true })
})

const bodyText = () => h.execute('return document.body.innerText')

test('a tampered package: the toast ends in 升级失败 and the executable is unchanged', { timeout: 120000 }, async () => {
  const good = Buffer.concat([original, Buffer.from('\n#0.52.0\n')])
  const tampered = Buffer.from(good)
  tampered[tampered.length - 2] ^= 1
  publish('0.52.0', tampered, key.sign(good))
  await h.execute(`location.hash = '#/'; return null`)
  await h.waitFor('return document.body.innerText', (t) => t.includes('🎉 发现新版本 v0.52.0'), 30000)
  assert.ok(Number(await h.execute(`return localStorage.getItem('inkden_update_last_check')`)) > 0)
  await h.execute(`document.querySelector('.update-toast-install').click(); return null`)
  await h.waitFor('return document.body.innerText', (t) => t.includes('升级失败：'), 60000)
  assert.match(await bodyText(), /升级失败：安装包签名校验失败，已拒绝安装/)
  assert.ok(readFileSync(exe).equals(original))
  rmSync(join(releases, '0.52.0'), { recursive: true })
})

test('a signed package: installed from the toast, then the host relaunches into it', { timeout: 180000 }, async () => {
  const pkg = Buffer.concat([original, Buffer.from('\n#0.51.0\n')])
  publish('0.51.0', pkg, key.sign(pkg))
  // A new document checks again once the 12-hour mark is cleared.
  await h.execute(`localStorage.removeItem('inkden_update_last_check'); location.reload(); return null`)
  await h.waitFor('return document.body.innerText', (t) => t.includes('🎉 发现新版本 v0.51.0'), 30000)
  await h.execute(`document.querySelector('.update-toast-install').click(); return null`).catch(() => null)
  const waitUntil = async (what, predicate) => {
    const until = Date.now() + 60000
    while (!predicate()) {
      if (Date.now() > until) throw new Error(what)
      await new Promise((r) => setTimeout(r, 100))
    }
  }
  await waitUntil('the package was not installed', () => readFileSync(exe).equals(pkg))
  // Renamed over: the running image is the deleted old file until the relaunch execs the new one.
  await waitUntil('the host did not relaunch into the new file', () => readlinkSync(`/proc/${h.pid}/exe`) === exe)
})

test('release notes of the running version show once after the relaunch', { timeout: 180000 }, async () => {
  rmSync(join(releases, '0.51.0'), { recursive: true })
  publish('0.50.1', Buffer.from('package'), key.sign(Buffer.from('package')))
  writeFileSync(join(releases, '0.50.1', 'notes.txt'), '- 修复：保存后光标跳动\nfeat: 新的冲刺房间\n加快了启动')
  // The relaunched image has its own inspector; the old session went with the replaced one.
  for (let attempt = 0; ; attempt++) {
    try {
      await h.driver.deleteSession().catch(() => null)
      await h.driver.newSession(20000)
      await h.switchToTitle(MAIN_TITLE)
      break
    } catch (e) {
      if (attempt >= 10) throw e
      await new Promise((r) => setTimeout(r, 1000))
    }
  }
  // Hand the session to the relaunched page; right after a relaunch on a busy machine the first reload can still come
  // up signed out, so the hand-over is repeated (a set-up step, not the behaviour under test).
  for (let attempt = 0; ; attempt++) {
    await handSession()
    await h.execute(`localStorage.removeItem('inkden_last_seen_version'); location.hash = '#/'; location.reload(); return null`)
    const shown = await h
      .waitFor('return document.body.innerText', (t) => t.includes('本次更新') || t.includes('短信登录'), 30000)
      .catch(() => '')
    if (shown.includes('本次更新') || attempt >= 2) break
    await new Promise((r) => setTimeout(r, 1000))
  }
  await h.waitFor('return document.body.innerText', (t) => t.includes('本次更新'), 30000)
  const text = await bodyText()
  assert.match(text, /本次更新 v0\.50\.1/)
  assert.match(text, /新增[\s\S]*新的冲刺房间[\s\S]*修复[\s\S]*保存后光标跳动[\s\S]*其它[\s\S]*加快了启动/)
  await h.execute(
    `[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '知道了').click(); return null`,
  )
  await h.waitFor(`return localStorage.getItem('inkden_last_seen_version')`, (v) => v === '0.50.1', 10000)
  await h.execute(`location.reload(); return null`)
  await new Promise((r) => setTimeout(r, 5000))
  assert.doesNotMatch(await bodyText(), /本次更新/)
})
