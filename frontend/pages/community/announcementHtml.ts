// Announcement content comes from the service as HTML: it is shown only after removing scripts, event-handler
// attributes, frames, forms and other active content. Text formatting, links and images stay.
import DOMPurify from 'dompurify'

const FORBID_TAGS = ['script', 'style', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'form', 'input', 'button', 'textarea', 'select', 'link', 'meta', 'base', 'svg', 'math']
const FORBID_ATTR = ['style', 'srcdoc', 'formaction']

export function sanitizeAnnouncementHtml(html: string | null | undefined): string {
  if (!html) return ''
  return DOMPurify.sanitize(html, { FORBID_TAGS, FORBID_ATTR }) as string
}

/** The search page for an announcement without a source address. */
export function webSearchUrl(title: string): string {
  return `https://www.bing.com/search?q=${encodeURIComponent(title)}`
}
