// Builds the typing benchmark page into bench/.out/editor-typing with the interface's own build settings.
import { fileURLToPath, URL } from 'node:url'
import { mergeConfig } from 'vite'
import base from '../../frontend/vite.config.ts'

export default mergeConfig(base, {
  root: fileURLToPath(new URL('.', import.meta.url)),
  logLevel: 'warn',
  // The editor page kind shows the mascot picture and answers its chapter calls and its reference suggestions
  // locally (the tool dock's other calls fail and its panels show their empty states).
  publicDir: fileURLToPath(new URL('../../frontend/public', import.meta.url)),
  resolve: {
    alias: [
      { find: /^@\/api\/chapters$/, replacement: fileURLToPath(new URL('./fakeChapters.ts', import.meta.url)) },
      { find: /^@\/api\/chapterAi$/, replacement: fileURLToPath(new URL('./fakeChapterAi.ts', import.meta.url)) },
    ],
  },
  build: {
    outDir: fileURLToPath(new URL('../.out/editor-typing', import.meta.url)),
    emptyOutDir: true,
    // Readable stacks when a profile is needed; the minifier does not change what is measured.
    minify: false,
  },
})
