// The built-in Markdown quick reference a writer can drop into a notebook and keep editing.
import { settings } from '@/core/settings'

export const CHEAT_SHEET_TITLE = 'Markdown 速查表 · 30 秒上手'

function siteAddress(): string {
  try {
    return new URL(settings.web_url).origin
  } catch {
    return settings.web_url
  }
}

/** The quick reference as Markdown. */
export function cheatSheetMarkdown(site: string = siteAddress()): string {
  const fence = '```'
  return [
    '# Markdown 速查表',
    '',
    '> Markdown 是一套用普通符号标格式的写法：不用找按钮，手不离键盘，写出来的文字在哪儿都能读。下面六段各看一眼，30 秒就能上手。',
    '',
    '## 一、标题',
    '',
    `${fence}\n# 一级标题\n## 二级标题\n### 三级标题\n${fence}`,
    '',
    '行首写一到三个 # 再加一个空格，数量越多标题越小。',
    '',
    '## 二、强调',
    '',
    `${fence}\n**加粗**  *斜体*  ~~删除线~~\n${fence}`,
    '',
    '两个星号包住的文字加粗，一个星号是斜体，两个波浪线是删除线。',
    '',
    '## 三、列表',
    '',
    `${fence}\n- 无序条目\n- 另一条\n1. 有序条目\n2. 第二条\n- [ ] 待办事项\n${fence}`,
    '',
    '行首写 - 或数字加点再加空格就成了列表；- [ ] 是可以勾选的待办。',
    '',
    '## 四、引用',
    '',
    `${fence}\n> 别人说过的一句话\n${fence}`,
    '',
    '行首写 > 和空格，适合摘抄、人物台词和灵感出处。',
    '',
    '## 五、链接和代码',
    '',
    `${fence}\n[墨巢](${site})\n\`行内代码\`\n${fence}`,
    '',
    '方括号写文字、圆括号写地址就是链接；反引号包住的是原样显示的代码。',
    '',
    '## 六、给 AI 写 prompt 时怎么用',
    '',
    `${fence}\n## 角色\n你是一位擅长悬疑的编辑\n## 要求\n- 保留人物口吻\n- 不超过 300 字\n${fence}`,
    '',
    '用标题分段、用列表列要求，AI 更容易分清哪里是背景、哪里是任务。',
    '',
    '小提示：工具栏上的按钮插入的正是这些符号，点一下就能看到对应的写法。',
  ].join('\n')
}
