// Exporting the open chapter as a text file and drawing its share images: the request each one draws, the file
// name it is saved under and the toast that reports it. The page hands in the saving and drawing functions.
import type { ShareRequest } from '@/shared/share/shareImage'
import { stripMarkdown } from '@/shared/share/stripMarkdown'
import { safeFileName, shortPath } from '@/shared/share/fileNames'
import { SHARE_CARD_MIN, charCount } from './contextMenu'

/** The chapter's stored text as plain text, read the way the writing surface reads it. */
export function chapterPlainText(markdown: string | null | undefined): string {
  return stripMarkdown(markdown)
}

/** The suggested file name: the title (or the fallback) with the characters file systems refuse replaced. */
export function baseFileName(title: string, fallback: string): string {
  return safeFileName(title.trim() || fallback)
}

export interface ChapterFacts {
  title: string
  markdown: string
  bookName: string
  /** The chapter's shown character count. */
  count: number
  author: string
}

export function longImageRequest(c: ChapterFacts): ShareRequest {
  return {
    mode: 'long',
    title: c.title.trim() || '一段未命名',
    fullText: chapterPlainText(c.markdown),
    author: c.author,
    meta: c.bookName ? `《${c.bookName}》 · ${c.count} 字` : `${c.count} 字`,
  }
}

export function cardRequest(c: Pick<ChapterFacts, 'title' | 'bookName' | 'author'>, selection: string): ShareRequest {
  const n = charCount(selection)
  return {
    mode: 'card',
    title: c.title.trim() || '一段练笔',
    excerpt: selection,
    author: c.author,
    meta: c.bookName ? `《${c.bookName}》· 选段 ${n} 字` : `选段 ${n} 字`,
  }
}

export interface ExportDeps {
  saveTextFile(text: string, name: string): Promise<string | null>
  savePngFile(dataUrl: string, name: string): Promise<string | null>
  renderShareImage(req: ShareRequest): Promise<string>
  toast: { success(text: string): unknown; error(text: string): unknown }
  errorText(err: unknown): string
}

function reportSaved(deps: ExportDeps, path: string | null): void {
  // A cancelled dialog (or a browser download, whose place the page cannot know) shows nothing.
  if (path) deps.toast.success(`已保存到 ${shortPath(path)}`)
}

/** "导出 markdown": the chapter as plain text in "{title}.txt". */
export async function exportChapter(deps: ExportDeps, c: Pick<ChapterFacts, 'title' | 'markdown'>): Promise<void> {
  try {
    reportSaved(deps, await deps.saveTextFile(chapterPlainText(c.markdown), `${baseFileName(c.title, '章节')}.txt`))
  } catch (err) {
    deps.toast.error(`保存失败：${deps.errorText(err)}`)
  }
}

/** "生成分享长图": the whole chapter as the long image in "{title}-长图.png". */
export async function shareLongImage(deps: ExportDeps, c: ChapterFacts): Promise<void> {
  try {
    const url = await deps.renderShareImage(longImageRequest(c))
    reportSaved(deps, await deps.savePngFile(url, `${baseFileName(c.title, '章节')}-长图.png`))
  } catch (err) {
    deps.toast.error(`生成失败：${deps.errorText(err)}`)
  }
}

/** "生成分享卡片": the selection as the card in "{title}-选段.png"; a selection under 100 characters draws nothing. */
export async function shareSelectionCard(deps: ExportDeps, c: Pick<ChapterFacts, 'title' | 'bookName' | 'author'>, selection: string): Promise<void> {
  if (charCount(selection) < SHARE_CARD_MIN) return
  try {
    const url = await deps.renderShareImage(cardRequest(c, selection))
    reportSaved(deps, await deps.savePngFile(url, `${baseFileName(c.title, '选段')}-选段.png`))
  } catch (err) {
    deps.toast.error(`生成失败：${deps.errorText(err)}`)
  }
}
