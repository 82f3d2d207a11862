// Sharing and exporting a writer's text: plain-text reduction, the share images and saving files.
export { stripMarkdown } from './stripMarkdown'
export { wrapText, type TextMeasurer } from './wrapText'
export { renderShareImage, type ShareRequest } from './shareImage'
export { savePngFile, saveTextFile } from '@/shared/files'
export { safeFileName, shortPath } from './fileNames'
