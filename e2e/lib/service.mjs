// Starts a fresh inkden-local on a free loopback port with a temporary data directory, for one test file.
import { spawn } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, dirname } from 'node:path'
import { createServer } from 'node:net'
import { fileURLToPath } from 'node:url'

export const repoRoot = join(dirname(fileURLToPath(import.meta.url)), '..', '..')

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer()
    srv.unref()
    srv.on('error', reject)
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address()
      srv.close(() => resolve(port))
    })
  })
}

/**
 * @param {{ args?: string[], frontend?: boolean, env?: Record<string, string> }} [options] `env` is added to the
 *   service's environment (for example a PATH without one of the programs it runs)
 * @returns {Promise<{ port: number, baseUrl: string, dataDir: string, log: () => string, waitForLog: (re: RegExp, ms?: number) => Promise<RegExpMatchArray>, stop: () => Promise<void> }>}
 */
export async function startService(options = {}) {
  const port = await freePort()
  const dataDir = mkdtempSync(join(tmpdir(), 'inkden-e2e-'))
  const args = ['--port', String(port), '--data-dir', dataDir]
  if (options.frontend !== false) args.push('--frontend', join(repoRoot, 'build', 'frontend'))
  args.push(...(options.args ?? []))
  const child = spawn(process.env.INKDEN_LOCAL_BIN || join(repoRoot, 'build', 'service', 'inkden-local'), args, {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, ...(options.env ?? {}) },
  })
  let output = ''
  const listeners = new Set()
  const onData = (chunk) => {
    output += chunk.toString()
    for (const l of listeners) l()
  }
  child.stdout.on('data', onData)
  child.stderr.on('data', onData)
  const exited = new Promise((resolve) => child.on('exit', resolve))

  const waitForLog = (re, ms = 10000) =>
    new Promise((resolve, reject) => {
      const check = () => {
        const m = output.match(re)
        if (m) {
          listeners.delete(check)
          clearTimeout(timer)
          resolve(m)
        }
      }
      const timer = setTimeout(() => {
        listeners.delete(check)
        reject(new Error(`service log did not show ${re} within ${ms} ms:\n${output.slice(-2000)}`))
      }, ms)
      listeners.add(check)
      check()
    })

  const baseUrl = `http://127.0.0.1:${port}`
  const deadline = Date.now() + 15000
  for (;;) {
    try {
      await fetch(`${baseUrl}/api/health`)
      break
    } catch {
      if (child.exitCode !== null) throw new Error(`inkden-local exited early:\n${output}`)
      if (Date.now() > deadline) throw new Error(`inkden-local did not answer:\n${output}`)
      await new Promise((r) => setTimeout(r, 100))
    }
  }

  return {
    port,
    baseUrl,
    dataDir,
    log: () => output,
    waitForLog,
    async stop() {
      if (child.exitCode === null) {
        child.kill('SIGTERM')
        await Promise.race([exited, new Promise((r) => setTimeout(r, 3000))])
        if (child.exitCode === null) child.kill('SIGKILL')
      }
      rmSync(dataDir, { recursive: true, force: true })
    },
  }
}
