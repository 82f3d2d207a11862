// The icon of each feedback type, on chips, cards and details of both feedback pages.
import type { Component } from 'vue'
import { BugOutline, BulbOutline, ChatbubblesOutline, EllipsisHorizontalOutline, HelpCircleOutline, SparklesOutline } from '@vicons/ionicons5'

const ICONS: Record<string, Component> = {
  bug: BugOutline,
  feature: SparklesOutline,
  suggestion: BulbOutline,
  question: HelpCircleOutline,
  other: EllipsisHorizontalOutline,
}

export function typeIcon(type: string): Component {
  return ICONS[type] ?? ChatbubblesOutline
}
