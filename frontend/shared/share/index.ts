// Sharing and exporting a writer's text: the share images and saving files. The plain-text reduction
// (./stripMarkdown) reads stored text with the writing surface's own schema, so it is imported on its own by the
// pages that have the surface, and pages without it (practice) do not load the editor.
export { wrapText, type TextMeasurer } from './wrapText'
export { renderShareImage, type ShareRequest } from './shareImage'
export { savePngFile, saveTextFile } from '@/shared/files'
export { safeFileName, shortPath } from './fileNames'
