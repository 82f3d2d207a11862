// Every theme token a style sheet or component reads must exist, and every colour token must have its dark value:
// a token that is missing falls back to the light colour written beside it, which dark mode then draws as a light box.
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { join, relative } from 'node:path'
import { describe, expect, it } from 'vitest'

// Vitest runs with the interface folder as its root.
const root = process.cwd().endsWith('frontend') ? process.cwd() : join(process.cwd(), 'frontend')
const globalCss = readFileSync(join(root, 'core/styles/global.css'), 'utf8')

function block(selector: string): string {
  const start = globalCss.indexOf(selector + ' {')
  if (start < 0) throw new Error(`no ${selector} block`)
  return globalCss.slice(start, globalCss.indexOf('\n}', start))
}

function definitions(css: string): Map<string, string> {
  const out = new Map<string, string>()
  for (const m of css.matchAll(/(--[a-z0-9-]+)\s*:\s*([^;]+);/g)) out.set(m[1], m[2].trim())
  return out
}

const light = definitions(block(':root'))
const dark = definitions(block(":root[data-theme='dark']"))

function sources(dir: string): string[] {
  const files: string[] = []
  for (const name of readdirSync(dir)) {
    if (name === 'node_modules' || name === 'public') continue
    const path = join(dir, name)
    if (statSync(path).isDirectory()) files.push(...sources(path))
    else if (/\.(vue|css|ts)$/.test(name) && !name.endsWith('.test.ts')) files.push(path)
  }
  return files
}

// Set at run time rather than in the style sheet.
const RUNTIME = new Set(['--minimal-opacity'])

describe('theme tokens', () => {
  it('every token read by a style sheet or component is defined', () => {
    const missing: string[] = []
    for (const file of sources(root)) {
      const text = readFileSync(file, 'utf8')
      const local = definitions(text)
      for (const m of text.matchAll(/var\((--[a-z0-9-]+)/g)) {
        const name = m[1]
        if (light.has(name) || local.has(name) || RUNTIME.has(name)) continue
        missing.push(`${relative(root, file)}: ${name}`)
      }
    }
    expect([...new Set(missing)]).toEqual([])
  })

  it('every colour token has its dark value, directly or through another token', () => {
    // Colours that read the same on both themes: filled brand surfaces under white text, and the status colours of
    // filled badges.
    const bothThemes = new Set([
      '--brand-fill', '--brand-fill-hover', '--on-brand', '--brand-pink', '--brand-blue', '--brand-violet',
      '--color-success', '--color-warning', '--color-error', '--color-info',
    ])
    const themed = (name: string, seen = new Set<string>()): boolean => {
      if (dark.has(name) || bothThemes.has(name)) return true
      const value = light.get(name) ?? ''
      const ref = /^var\((--[a-z0-9-]+)\)$/.exec(value)
      if (!ref || seen.has(name)) return false
      seen.add(name)
      return themed(ref[1], seen)
    }
    const colour = /^(#|rgb|hsl|var\()/
    const lightOnly = [...light].filter(([name, value]) => colour.test(value) && !themed(name)).map(([name]) => name)
    expect(lightOnly).toEqual([])
  })
})
