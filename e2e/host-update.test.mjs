// Application update in the real host: a copy of the host runs against the local service's releases folder with a
// key made for this test. A tampered package is refused and leaves the executable byte-identical; a signed one is
// downloaded with progress events, verified and installed over the executable.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { createHash, generateKeyPairSync, randomBytes, sign } from 'node:crypto'
import { copyFileSync, chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir, arch } from 'node:os'
import { join } from 'node:path'
import { startService, repoRoot } from './lib/service.mjs'

const ARCH = arch() === 'arm64' ? 'aarch64' : 'x86_64'
const PLATFORM = `linux-${ARCH}`

// A minisign key pair and signer ("ED": BLAKE2b-512 prehashed), made fresh for this run.
function minisignKey() {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519')
  const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url')
  const id = randomBytes(8)
  const pubFile = `untrusted comment: minisign public key for the update test\n${Buffer.concat([Buffer.from('Ed'), id, raw]).toString('base64')}\n`
  return {
    setting: Buffer.from(pubFile).toString('base64'),
    sign(data, trusted = 'timestamp:0\tfile:inkden') {
      const hash = createHash('blake2b512').update(data).digest()
      const sig = sign(null, hash, privateKey)
      const global = sign(null, Buffer.concat([sig, Buffer.from(trusted)]), privateKey)
      return `untrusted comment: signature from minisign secret key\n${Buffer.concat([Buffer.from('ED'), id, sig]).toString('base64')}\ntrusted comment: ${trusted}\n${global.toString('base64')}\n`
    },
  }
}

let svc, h, work, exe, original, releases, key

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'inkden-update-'))
  mkdirSync(join(work, 'bin'))
  exe = join(work, 'bin', 'inkden-test')
  copyFileSync(process.env.INKDEN_HOST_BINARY || join(repoRoot, 'build', 'app', 'inkden-test'), exe)
  chmodSync(exe, 0o755)
  original = readFileSync(exe)
  releases = join(work, 'releases')
  key = minisignKey()
  svc = await startService({ args: ['--releases', releases] })
  // The harness reads the binary's path when it is imported.
  process.env.INKDEN_HOST_BINARY = exe
  const { startHost } = await import('./lib/host.mjs')
  const endpoint = `${svc.baseUrl}/api/mobile/desktop/update-manifest?platform={{target}}&arch={{arch}}&version={{current_version}}`
  h = await startHost({ args: ['--update-endpoint', endpoint, '--update-pubkey', key.setting] })
  await h.switchToWindow(/index\.html/)
})

after(async () => {
  await Promise.allSettled([h?.stop(), svc?.stop()])
  if (work) rmSync(work, { recursive: true, force: true })
})

function publish(version, bytes, signature, notes) {
  const dir = join(releases, version)
  mkdirSync(dir, { recursive: true })
  writeFileSync(join(dir, PLATFORM), bytes)
  writeFileSync(join(dir, `${PLATFORM}.minisig`), signature)
  if (notes) writeFileSync(join(dir, 'notes.txt'), notes)
}

// Runs download_and_install in the page and collects its channel events.
const install = (rid) =>
  h.execute(
    `const events = []; const channel = 4242
     const listener = (e) => { if (e.detail.id === channel) events.push(e.detail.message) }
     window.addEventListener('inkden-channel', listener)
     return window.inkdenHost.invoke('updater.download_and_install', { rid: arguments[0], channel }).then(
       () => ({ ok: true, events }), (e) => ({ ok: false, error: String(e && e.message), events }))
       .finally(() => window.removeEventListener('inkden-channel', listener))`,
    rid,
  )

test('nothing published: no update', { timeout: 60000 }, async () => {
  const r = await h.invoke('updater.check')
  assert.deepEqual(r, { ok: true, value: null })
})

test('a tampered package is refused and the executable stays byte-identical', { timeout: 120000 }, async () => {
  const good = Buffer.concat([original, Buffer.from('\n#inkden-update 0.52.0\n')])
  const tampered = Buffer.from(good)
  tampered[tampered.length - 3] ^= 1
  publish('0.52.0', tampered, key.sign(good))
  const check = await h.invoke('updater.check')
  assert.equal(check.ok, true, JSON.stringify(check))
  assert.equal(check.value.version, '0.52.0')
  const r = await install(check.value.rid)
  assert.equal(r.ok, false)
  assert.match(r.error, /signature does not verify/)
  assert.ok(!r.events.some((e) => e.event === 'Finished'))
  assert.ok(readFileSync(exe).equals(original), 'the executable changed')
  rmSync(join(releases, '0.52.0'), { recursive: true })
})

test('a signed package installs with progress over the executable', { timeout: 120000 }, async () => {
  const pkg = Buffer.concat([original, Buffer.from('\n#inkden-update 0.51.0\n')])
  publish('0.51.0', pkg, key.sign(pkg), '修复：保存\nfeat: 新房间')
  const check = await h.invoke('updater.check')
  assert.equal(check.ok, true, JSON.stringify(check))
  assert.equal(check.value.version, '0.51.0')
  assert.equal(check.value.currentVersion, '0.50.1')
  assert.equal(check.value.body, '修复：保存\nfeat: 新房间')
  const r = await install(check.value.rid)
  assert.equal(r.ok, true, JSON.stringify({ ...r, events: r.events.length }))
  assert.deepEqual(r.events[0], { event: 'Started', data: { contentLength: pkg.length } })
  assert.deepEqual(r.events.at(-1), { event: 'Finished' })
  const received = r.events.filter((e) => e.event === 'Progress').reduce((n, e) => n + e.data.chunkLength, 0)
  assert.equal(received, pkg.length)
  assert.ok(readFileSync(exe).equals(pkg), 'the package was not installed')
})

test('the restart runs the installed file in the same process', { timeout: 120000 }, async () => {
  const { readlinkSync } = await import('node:fs')
  // Before the restart the process still runs the replaced (deleted) image.
  assert.match(readlinkSync(`/proc/${h.pid}/exe`), /\(deleted\)$/)
  await h.execute(`window.inkdenHost.invoke('process.restart', {}); return null`).catch(() => null)
  const until = Date.now() + 30000
  for (;;) {
    const target = readlinkSync(`/proc/${h.pid}/exe`)
    if (target === exe) break
    if (Date.now() > until) throw new Error(`still running ${target}`)
    await new Promise((r) => setTimeout(r, 200))
  }
  // The new image is up and answers on the bridge again.
  for (let attempt = 0; ; attempt++) {
    try {
      // The old session belonged to the replaced image.
      await h.driver.deleteSession().catch(() => null)
      await h.driver.newSession(20000)
      await h.switchToWindow(/index\.html/)
      const v = await h.invoke('app.version')
      assert.deepEqual(v, { ok: true, value: '0.50.1' })
      break
    } catch (e) {
      if (attempt >= 10) throw e
      await new Promise((r) => setTimeout(r, 1000))
    }
  }
})
