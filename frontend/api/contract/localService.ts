// A fresh inkden-local for the contract table: its own temporary data folder and a free loopback port, with the
// jobs and AI streams unpaced so the table runs in seconds.
import { spawn, type ChildProcess } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

export interface LocalService {
  baseUrl: string
  dataDir: string
  /** Everything the service printed so far. */
  log: () => string
  /** Resolves with the first match of `re` in the log, waiting for it to appear (rejects when the service exits). */
  waitForLog: (re: RegExp) => Promise<RegExpMatchArray>
  stop: () => Promise<void>
}

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const srv = createServer()
    srv.unref()
    srv.on('error', reject)
    srv.listen(0, '127.0.0.1', () => {
      const address = srv.address()
      const port = typeof address === 'object' && address ? address.port : 0
      srv.close(() => resolve(port))
    })
  })
}

export async function startLocalService(repoRoot: string, extraArgs: string[] = []): Promise<LocalService> {
  const port = await freePort()
  const dataDir = mkdtempSync(join(tmpdir(), 'inkden-contract-'))
  const args = [
    '--port', String(port),
    '--data-dir', dataDir,
    '--ai-pace-ms', '0',
    '--ai-outline-delay-ms', '0',
    '--media-pace', '0',
    '--test-hooks',
    ...extraArgs,
  ]
  const bin = process.env.INKDEN_LOCAL_BIN || join(repoRoot, 'build', 'service', 'inkden-local')
  const child: ChildProcess = spawn(bin, args, { stdio: ['ignore', 'pipe', 'pipe'] })
  let output = ''
  const listeners = new Set<() => void>()
  const onData = (chunk: Buffer) => {
    output += chunk.toString()
    for (const l of listeners) l()
  }
  child.stdout?.on('data', onData)
  child.stderr?.on('data', onData)
  const exited = new Promise<void>((resolve) =>
    child.on('exit', () => {
      for (const l of listeners) l()
      resolve()
    }),
  )

  const baseUrl = `http://127.0.0.1:${port}`
  for (;;) {
    try {
      await fetch(`${baseUrl}/api/health`)
      break
    } catch {
      if (child.exitCode !== null) throw new Error(`inkden-local exited early:\n${output}`)
      await new Promise((r) => setTimeout(r, 50))
    }
  }

  return {
    baseUrl,
    dataDir,
    log: () => output,
    waitForLog: (re) =>
      new Promise((resolve, reject) => {
        const check = () => {
          const m = output.match(re)
          if (m) {
            listeners.delete(check)
            resolve(m)
          } else if (child.exitCode !== null) {
            listeners.delete(check)
            reject(new Error(`inkden-local exited before its log showed ${re}:\n${output.slice(-2000)}`))
          }
        }
        listeners.add(check)
        check()
      }),
    async stop() {
      if (child.exitCode === null) {
        child.kill('SIGTERM')
        await exited
      }
      rmSync(dataDir, { recursive: true, force: true })
    },
  }
}
