// Release notes as the writer sees them after an update: each changelog line sorted into a category by the word
// it starts with ("修复：…", "feat: …"), the word itself removed.

export type ChangeCategory = 'feature' | 'fix' | 'perf' | 'change' | 'remove' | 'other'

export interface CategoryStyle {
  title: string
  color: string
  background: string
}

export const CATEGORY_ORDER: ChangeCategory[] = ['feature', 'fix', 'perf', 'change', 'remove', 'other']

export const CATEGORY_STYLES: Record<ChangeCategory, CategoryStyle> = {
  feature: { title: '新增', color: '#2e7d32', background: 'rgba(76, 175, 80, 0.12)' },
  fix: { title: '修复', color: '#c62828', background: 'rgba(244, 67, 54, 0.10)' },
  perf: { title: '优化', color: '#1565c0', background: 'rgba(33, 150, 243, 0.10)' },
  change: { title: '调整', color: '#6a1b9a', background: 'rgba(155, 93, 229, 0.12)' },
  remove: { title: '移除', color: '#5d4037', background: 'rgba(120, 80, 60, 0.10)' },
  other: { title: '其它', color: '#555', background: 'rgba(0, 0, 0, 0.05)' },
}

const WORDS: Array<[Exclude<ChangeCategory, 'other'>, string[]]> = [
  ['feature', ['新增', '增加', '添加', '加', 'feat', 'feature', 'add']],
  ['fix', ['修复', '修', 'fix', 'fixed', 'bugfix', 'bug fix']],
  ['perf', ['优化', '改进', '提升', 'perf', 'improve', 'polish', 'enhance']],
  ['change', ['调整', '改', '更新', 'update', 'change', 'refactor']],
  ['remove', ['移除', '删除', '去掉', 'remove', 'drop', 'delete']],
]

const escape = (s: string): string => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')

// The word must be followed by at least one separator: a colon (ASCII or full-width), whitespace, hyphen or em dash.
const PATTERNS: Array<[ChangeCategory, RegExp]> = WORDS.map(([category, words]) => [
  category,
  new RegExp(`^(?:${words.map(escape).join('|')})[:：\\s\\-—]+`, 'i'),
])

export interface ChangeGroup {
  category: ChangeCategory
  lines: string[]
}

/** The changelog's lines grouped by category, non-empty groups only, in the fixed category order. */
export function parseChangelog(text: string): ChangeGroup[] {
  const groups = new Map<ChangeCategory, string[]>()
  for (const rawLine of text.split(/\r?\n/)) {
    const line = rawLine.replace(/^[-*·•\s]+/, '').trim()
    if (!line) continue
    let category: ChangeCategory = 'other'
    let rest = line
    for (const [name, pattern] of PATTERNS) {
      const m = pattern.exec(line)
      if (m) {
        category = name
        rest = line.slice(m[0].length).trim()
        break
      }
    }
    if (!rest) continue
    const list = groups.get(category) ?? []
    list.push(rest)
    groups.set(category, list)
  }
  return CATEGORY_ORDER.filter((c) => groups.has(c)).map((c) => ({ category: c, lines: groups.get(c)! }))
}
