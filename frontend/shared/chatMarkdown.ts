// Chat messages as HTML: GitHub-flavoured Markdown with single line breaks kept, markup written as raw HTML shown
// as text (a reply may quote the writer's own "<script>" and must never run or draw it), the result sanitised, and
// links marked so the message view opens them through the system opener instead of navigating the web view.
import { Marked, type Tokens } from 'marked'
import DOMPurify from 'dompurify'
import { openExternal } from '@/core/links'

function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;')
}

let instance: Marked | null = null

function chatMarked(): Marked {
  if (instance) return instance
  instance = new Marked({ gfm: true, breaks: true })
  instance.use({
    renderer: {
      html(token: Tokens.HTML | Tokens.Tag) {
        return escapeHtml(token.text)
      },
    },
  })
  return instance
}

/** Sanitised HTML of a chat message; plain text with line breaks when rendering fails. */
export function renderChatMarkdown(markdown: string | null | undefined): string {
  const text = markdown ?? ''
  if (!text) return ''
  try {
    const html = chatMarked().parse(text, { async: false }) as string
    const clean = DOMPurify.sanitize(html, { FORBID_TAGS: ['style', 'form', 'input', 'iframe'] }) as string
    // Every remaining link is opened by the click handler below; the attribute keeps the web view from following it.
    return clean.replace(/<a /g, '<a data-chat-link="" target="_blank" rel="noopener noreferrer" ')
  } catch {
    return escapeHtml(text).replace(/\n/g, '<br>')
  }
}

/**
 * Click handler for a message container: a click on a link opens its address with the system opener (http and
 * https only) and never navigates the web view.
 */
export function handleChatLinkClick(event: MouseEvent): void {
  const target = event.target as Element | null
  const link = target?.closest?.('a')
  if (!link) return
  event.preventDefault()
  const href = link.getAttribute('href') ?? ''
  if (/^https?:\/\//i.test(href)) void openExternal(href)
}

/**
 * A reply that grows by deltas, rendered without redrawing what is already final: the text up to its last blank
 * line (outside a code fence) is cut into blocks rendered once each; only the open tail is rendered per delta.
 */
export class StreamingMarkdown {
  private stableLength = 0
  readonly blocks: string[] = []

  /** Takes the whole text so far; returns the HTML of the open tail (the blocks are updated in place). */
  update(text: string): string {
    if (text.length < this.stableLength) this.reset()
    let cut = text.lastIndexOf('\n\n')
    // A blank line inside an unclosed code fence does not end a block.
    while (cut > this.stableLength && ((text.slice(0, cut).match(/^```/gm)?.length ?? 0) % 2 === 1))
      cut = text.lastIndexOf('\n\n', cut - 1)
    if (cut > this.stableLength) {
      const segment = text.slice(this.stableLength, cut)
      if (segment.trim()) this.blocks.push(renderChatMarkdown(segment))
      this.stableLength = cut + 2
    }
    return renderChatMarkdown(text.slice(this.stableLength))
  }

  reset(): void {
    this.stableLength = 0
    this.blocks.length = 0
  }
}
