// What the floating companion button talks about on each page: the route decides the conversation's context, the
// drawer's title and badge, the material sent with every message and the quick questions; and on which routes the
// button is not shown at all.
import type { ChatAttachment } from '@/api/companion'

/** Routes without the button: full-screen work, the companion's own pages, live rooms and chats. */
export const FAB_HIDDEN_ROUTES = ['login', 'overlay', 'editor', 'aiBot', 'aiOpenBook', 'roomDetail', 'friends']

export const DEFAULT_TITLES: Record<string, string> = {
  world_build: '🧭 世界观对话',
  notebook: '📔 笔记本对话',
  general: '🌟 通用对话',
  chapter: '📖 章节对话',
  quick_note: '⚡ 灵感对话',
}

export interface DrawerContext {
  contextType: 'world_build' | 'notebook' | 'general'
  contextId: number | null
  title: string
  badge: string | null
  attachments: ChatAttachment[]
  prompt: string
  quickQuestions: string[]
}

function idParam(value: unknown): number | null {
  const raw = Array.isArray(value) ? value[0] : value
  const n = Number(raw)
  return raw !== undefined && raw !== '' && Number.isInteger(n) && n > 0 ? n : null
}

const WORLD_BUILD = {
  prompt: '问问这本书的设定、世界观、风格…',
  quickQuestions: ['这本书的设定有哪些', '世界观是否一致？', '帮我补一个反派'],
}
const NOTEBOOK = {
  prompt: '基于这本笔记本里的内容来问…',
  quickQuestions: ['总结一下笔记重点', '帮我串成大纲'],
}

/** The drawer's context on a route. */
export function drawerContext(routeName: unknown, params: Record<string, unknown> = {}): DrawerContext {
  const bookId = idParam(params.bookId)
  if (routeName === 'worldbuild' && bookId)
    return {
      contextType: 'world_build',
      contextId: bookId,
      title: '世界观助手',
      badge: '观',
      attachments: [{ type: 'book', id: bookId }],
      ...WORLD_BUILD,
    }
  if (routeName === 'notebook' && bookId)
    return {
      contextType: 'notebook',
      contextId: bookId,
      title: '本作品笔记',
      badge: '记',
      attachments: [{ type: 'custom_notebook', id: bookId }],
      ...NOTEBOOK,
    }
  const notebookId = idParam(params.id)
  if (routeName === 'customNotebook' && notebookId)
    return {
      contextType: 'notebook',
      contextId: notebookId,
      title: '本笔记本助手',
      badge: '记',
      attachments: [{ type: 'custom_notebook', id: notebookId }],
      ...NOTEBOOK,
    }
  return {
    contextType: 'general',
    contextId: null,
    title: '团子',
    badge: null,
    attachments: [],
    prompt: '随便聊聊：写作、灵感、问题…',
    quickQuestions: ['今天可以写点什么？', '我卡文了怎么办'],
  }
}

/** Whether the button shows: never in focus mode, nor on the routes listed above. */
export function fabVisible(routeName: unknown, focusMode: boolean): boolean {
  if (focusMode) return false
  return !(typeof routeName === 'string' && FAB_HIDDEN_ROUTES.includes(routeName))
}

/** The button's tooltip. */
export function fabTooltip(context: DrawerContext): string {
  return context.contextType === 'general' ? '团子' : `团子 · ${context.title}`
}

/** One key per context, to tell whether the bound conversation still fits. */
export function contextKey(context: { contextType: string; contextId: number | null }): string {
  return `${context.contextType}:${context.contextId ?? ''}`
}
