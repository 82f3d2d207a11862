// The writing surface and the stored-text helpers other features use.
export { default as MarkdownEditor } from './MarkdownEditor.vue'
export { htmlToMarkdown, markdownToHtml, escapeSettingRef } from './markdown'
export { SETTING_TYPE_LOOK, settingTypeLook } from './settingTypes'
export type { SettingReferenceClick, SettingReferenceInput } from './settingReference'
export { countText } from '@/shared/textCount'
