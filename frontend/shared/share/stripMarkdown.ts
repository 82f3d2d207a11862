// Markdown reduced to plain text, for sharing and exporting a passage outside the writing surface.

/**
 * The text with its Markdown marks removed: headings, emphasis, inline code, fenced blocks, quote marks, bullets
 * (drawn as "· "), list numbers and link/image targets. An absent text counts as empty. The whitespace after a
 * line-start mark never reaches past the end of its line, so lines are never joined.
 */
export function stripMarkdown(text: string | null | undefined): string {
  return (text ?? '')
    .replace(/^#+[^\S\n]+/gm, '')
    .replace(/\*\*(.+?)\*\*/g, '$1')
    // A single asterisk followed by a space is a bullet, not the start of an italic run.
    .replace(/\*(?!\s)(.+?)\*/g, '$1')
    .replace(/__(.+?)__/g, '$1')
    .replace(/_(.+?)_/g, '$1')
    // Fenced blocks go before inline code: a backtick run taken as inline code could eat a fence mark and leave
    // the block's code behind. Inline code also stays on one line and never takes a backtick of a fence.
    .replace(/```[\s\S]*?```/g, '')
    .replace(/(?<!`)`([^`\n]+)`(?!`)/g, '$1')
    .replace(/^>[^\S\n]*/gm, '')
    .replace(/^[-*+][^\S\n]+/gm, '· ')
    .replace(/^\d+\.[^\S\n]+/gm, '')
    .replace(/!?\[([^\]]*)\]\([^)]*\)/g, '$1')
}
