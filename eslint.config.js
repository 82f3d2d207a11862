// Lint for the interface (frontend/): the recommended JavaScript, TypeScript and Vue rule sets, run by `make test`.
import js from '@eslint/js'
import tseslint from 'typescript-eslint'
import pluginVue from 'eslint-plugin-vue'
import globals from 'globals'

export default tseslint.config(
  { ignores: ['build/**', 'node_modules/**', 'frontend/public/**'] },
  {
    files: ['frontend/**/*.{ts,vue}'],
    extends: [js.configs.recommended, ...tseslint.configs.recommended, ...pluginVue.configs['flat/recommended']],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'module',
      globals: { ...globals.browser },
      parserOptions: { parser: tseslint.parser, extraFileExtensions: ['.vue'] },
    },
    rules: {
      // Template layout is a formatter's business, not a lint finding; templates keep short elements on one line.
      'vue/max-attributes-per-line': 'off',
      'vue/singleline-html-element-content-newline': 'off',
      'vue/multiline-html-element-content-newline': 'off',
      'vue/html-closing-bracket-newline': 'off',
      'vue/html-self-closing': 'off',
      // A variable assigned once after the closures that read it are set up (an editor's callbacks) cannot be const.
      'prefer-const': ['error', { ignoreReadBeforeAssign: true }],
    },
  },
  {
    files: ['frontend/**/*.test.ts', 'frontend/test/**/*.ts'],
    rules: {
      // Tests stand in small stub components beside the test, with only the props the test passes.
      'vue/one-component-per-file': 'off',
      'vue/require-default-prop': 'off',
      // A spy records the element a method was called on, which is `this`.
      '@typescript-eslint/no-this-alias': 'off',
    },
  },
)
