// Sidebar entries: label, target route and the route names that mark the entry active.
import type { Component } from 'vue'
import type { RouteLocationRaw } from 'vue-router'
import {
  BookOutline,
  ChatboxEllipsesOutline,
  CreateOutline,
  HappyOutline,
  InformationCircleOutline,
  LibraryOutline,
  ListOutline,
  MegaphoneOutline,
  PencilOutline,
  PeopleOutline,
  PersonOutline,
  PlanetOutline,
  ShieldCheckmarkOutline,
  StatsChartOutline,
  TimerOutline,
  TrashOutline,
  TrophyOutline,
  FilmOutline,
} from '@vicons/ionicons5'

export interface NavEntry {
  label: string
  to: RouteLocationRaw
  activeOn: string[]
  icon: Component
  adminOnly?: boolean
}

export const NAV_ENTRIES: NavEntry[] = [
  { label: '书架', to: { name: 'workspace' }, activeOn: ['workspace'], icon: LibraryOutline },
  { label: '创作', to: { name: 'create' }, activeOn: ['create', 'editor'], icon: CreateOutline },
  { label: 'AI 大纲', to: { name: 'outlineList' }, activeOn: ['outlineList', 'outlineDetail', 'aiOpenBook'], icon: ListOutline },
  { label: '笔记本', to: { name: 'notebook' }, activeOn: ['notebook', 'customNotebook'], icon: BookOutline },
  { label: 'zizu', to: { name: 'worldbuildHub' }, activeOn: ['worldbuildHub', 'worldbuild'], icon: PlanetOutline },
  { label: '剧本工坊', to: { name: 'scriptHub', params: { bookId: '0' } }, activeOn: ['scriptHub', 'script'], icon: FilmOutline },
  {
    label: '练笔',
    to: { name: 'practice' },
    activeOn: ['practice', 'practiceType', 'practiceWrite', 'practiceTopic', 'practiceMy', 'practiceChallenges'],
    icon: PencilOutline,
  },
  { label: '拼字房间', to: { name: 'room' }, activeOn: ['room', 'roomDetail'], icon: TimerOutline },
  { label: '团子', to: { name: 'aiBot' }, activeOn: ['aiBot'], icon: HappyOutline },
  { label: '好友', to: { name: 'friends' }, activeOn: ['friends'], icon: PeopleOutline },
  { label: '圈内快报', to: { name: 'announcements' }, activeOn: ['announcements'], icon: MegaphoneOutline },
  { label: '码字统计', to: { name: 'stats' }, activeOn: ['stats'], icon: StatsChartOutline },
  { label: '排行榜', to: { name: 'leaderboard' }, activeOn: ['leaderboard'], icon: TrophyOutline },
  { label: '我的', to: { name: 'profile' }, activeOn: ['profile'], icon: PersonOutline },
  { label: '反馈', to: { name: 'feedback' }, activeOn: ['feedback'], icon: ChatboxEllipsesOutline },
  { label: '反馈审核', to: { name: 'feedbackAdmin' }, activeOn: ['feedbackAdmin'], icon: ShieldCheckmarkOutline, adminOnly: true },
  { label: '回收站', to: { name: 'trash' }, activeOn: ['trash'], icon: TrashOutline },
  { label: '关于', to: { name: 'about' }, activeOn: ['about'], icon: InformationCircleOutline },
]

/** The entries a writer sees: the administrators' entry only for administrators. */
export function visibleEntries(isAdmin: boolean): NavEntry[] {
  return NAV_ENTRIES.filter((e) => !e.adminOnly || isAdmin)
}
