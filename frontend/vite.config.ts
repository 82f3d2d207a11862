import { defineConfig } from 'vitest/config'
import type { HtmlTagDescriptor, Plugin } from 'vite'
import vue from '@vitejs/plugin-vue'
import { readFileSync } from 'node:fs'
import { fileURLToPath, URL } from 'node:url'

// Deployment settings are chosen at build time: INKDEN_PROFILE=production picks config/production.json.
const profile = process.env.INKDEN_PROFILE || 'local'
const settings = JSON.parse(
  readFileSync(fileURLToPath(new URL(`../config/${profile}.json`, import.meta.url)), 'utf8'),
)

// The sign-in page is the first screen of a fresh start: its modules are fetched while the boot module runs instead
// of after it (the router would only ask for them once it has started). The shell and the workspace are not
// preloaded: they pull in the component kit, Markdown and the sanitiser (about 500 KiB), whose fetching and
// compiling would compete with the sign-in page; a signed-in start asks for them as soon as the router starts.
const FIRST_SCREEN = ['core/pages/LoginPage.vue']

/** Adds module preloads (and style preloads) of the first screen's route chunks to the entry document. */
function firstScreenPreloads(): Plugin {
  return {
    name: 'inkden-first-screen-preloads',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const bundle = ctx.bundle
        if (!bundle) return
        const chunks = Object.values(bundle).filter((c) => c.type === 'chunk')
        const entry = chunks.find((c) => c.isEntry)
        // The entry's own static imports are preloaded by the build already.
        const skip = new Set<string>([entry?.fileName ?? '', ...(entry?.imports ?? [])])
        const js = new Set<string>()
        const css = new Set<string>()
        const add = (fileName: string) => {
          if (skip.has(fileName) || js.has(fileName)) return
          const chunk = bundle[fileName]
          if (!chunk || chunk.type !== 'chunk') return
          js.add(fileName)
          for (const f of chunk.viteMetadata?.importedCss ?? []) css.add(f)
          for (const f of chunk.imports) add(f)
        }
        for (const page of FIRST_SCREEN) {
          const chunk = chunks.find((c) => c.facadeModuleId?.endsWith('/' + page))
          if (chunk) add(chunk.fileName)
        }
        const tags: HtmlTagDescriptor[] = [
          ...[...js].map((f) => ({ tag: 'link', attrs: { rel: 'modulepreload', crossorigin: true, href: './' + f }, injectTo: 'head' as const })),
          ...[...css].map((f) => ({ tag: 'link', attrs: { rel: 'preload', as: 'style', crossorigin: true, href: './' + f }, injectTo: 'head' as const })),
        ]
        return tags
      },
    },
  }
}

export default defineConfig({
  root: fileURLToPath(new URL('.', import.meta.url)),
  base: './',
  plugins: [vue(), firstScreenPreloads()],
  define: {
    __INKDEN_SETTINGS__: JSON.stringify(settings),
  },
  resolve: {
    alias: { '@': fileURLToPath(new URL('.', import.meta.url)) },
  },
  build: {
    outDir: fileURLToPath(new URL('../build/frontend', import.meta.url)),
    emptyOutDir: true,
    target: 'es2022',
  },
  test: {
    environment: 'jsdom',
    include: ['**/*.test.ts'],
    exclude: ['**/node_modules/**'],
    setupFiles: [fileURLToPath(new URL('./test/setup.ts', import.meta.url))],
    restoreMocks: true,
    // A loaded machine (CI runs every suite on two cores) must not fail a test by being slow.
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
})
