// Route table and route guard of the interface (hash history). Every page is loaded the first time its route is
// entered; pages not built yet show a placeholder naming their area.
import { createRouter, createWebHashHistory, type RouteRecordRaw, type Router, type RouterHistory } from 'vue-router'
import { STORAGE_KEYS } from './storageKeys'

export const routes: RouteRecordRaw[] = [
  { path: '/', redirect: '/workspace' },
  { path: '/login', name: 'login', component: () => import('@/core/pages/LoginPage.vue'), meta: { plain: true } },
  { path: '/overlay/:id', name: 'overlay', component: () => import('@/pages/rooms/OverlayWindow.vue'), props: true },
  {
    path: '/',
    component: () => import('@/core/layout/MainLayout.vue'),
    children: [
      { path: 'workspace', name: 'workspace', component: () => import('@/pages/books/WorkspacePage.vue') },
      { path: 'create', name: 'create', component: () => import('@/pages/books/CreateHubPage.vue') },
      { path: 'ai-open-book', name: 'aiOpenBook', component: () => import('@/pages/companions/AiOpenBookPage.vue') },
      { path: 'outline', name: 'outlineList', component: () => import('@/pages/story/OutlineListPage.vue') },
      { path: 'outline/:id', name: 'outlineDetail', component: () => import('@/pages/story/OutlineDetailPage.vue'), props: true },
      { path: 'feedback', name: 'feedback', component: () => import('@/pages/community/FeedbackPage.vue') },
      { path: 'admin/feedback', name: 'feedbackAdmin', component: () => import('@/pages/community/FeedbackAdminPage.vue') },
      { path: 'editor/:bookId/:chapterId?', name: 'editor', component: () => import('@/pages/books/EditorPage.vue'), props: true },
      { path: 'notebook/:bookId?', name: 'notebook', component: () => import('@/pages/notebooks/NotebookPage.vue') },
      { path: 'custom-notebook/:id', name: 'customNotebook', component: () => import('@/pages/notebooks/CustomNotebookPage.vue'), props: true },
      { path: 'room', name: 'room', component: () => import('@/pages/rooms/RoomPage.vue') },
      { path: 'room/:id', name: 'roomDetail', component: () => import('@/pages/rooms/RoomDetailPage.vue'), props: true },
      { path: 'announcements', name: 'announcements', component: () => import('@/pages/community/AnnouncementsPage.vue') },
      { path: 'stats', name: 'stats', component: () => import('@/pages/community/StatsPage.vue') },
      { path: 'leaderboard', name: 'leaderboard', component: () => import('@/pages/community/LeaderboardPage.vue') },
      { path: 'profile', name: 'profile', component: () => import('@/pages/community/ProfilePage.vue') },
      { path: 'about', name: 'about', component: () => import('@/core/pages/AboutPage.vue') },
      { path: 'notifications', name: 'notifications', component: () => import('@/pages/community/NotificationsPage.vue') },
      { path: 'ai-bot', name: 'aiBot', component: () => import('@/pages/companions/AiBotPage.vue') },
      { path: 'trash', name: 'trash', component: () => import('@/pages/notebooks/TrashPage.vue') },
      { path: 'worldbuild', name: 'worldbuildHub', component: () => import('@/pages/story/WorldbuildPage.vue') },
      { path: 'worldbuild/:bookId', name: 'worldbuild', component: () => import('@/pages/story/WorldbuildPage.vue'), props: true },
      { path: 'manju/:bookId/:chapterId', name: 'storyboard', component: () => import('@/pages/story/StoryboardPage.vue'), props: true },
      { path: 'script/:bookId', name: 'scriptHub', component: () => import('@/pages/story/scripts/ScriptHubPage.vue'), props: true },
      { path: 'script/:bookId/:scriptId', name: 'script', component: () => import('@/pages/story/scripts/ScriptPage.vue'), props: true },
      { path: 'friends', name: 'friends', component: () => import('@/pages/community/FriendsPage.vue') },
      { path: 'practice', name: 'practice', component: () => import('@/pages/practice/PracticeHubPage.vue') },
      { path: 'practice/types/:url', name: 'practiceType', component: () => import('@/pages/practice/PracticeTypePage.vue'), props: true },
      { path: 'practice/write/:practiceId', name: 'practiceWrite', component: () => import('@/pages/practice/PracticeWritePage.vue'), props: true },
      { path: 'practice/topics/:topicId', name: 'practiceTopic', component: () => import('@/pages/practice/TopicPage.vue'), props: true },
      { path: 'practice/my', name: 'practiceMy', component: () => import('@/pages/practice/MyTopicsPage.vue') },
      { path: 'practice/challenges', name: 'practiceChallenges', component: () => import('@/pages/practice/ChallengesPage.vue') },
    ],
  },
  { path: '/:unknown(.*)*', redirect: '/workspace' },
]

/** Whether the stored session's writer is an administrator (false when unreadable). */
function storedUserIsAdmin(): boolean {
  try {
    const user = JSON.parse(localStorage.getItem(STORAGE_KEYS.user) ?? 'null')
    return user?.is_admin === true
  } catch {
    return false
  }
}

function hasStoredToken(): boolean {
  try {
    return !!localStorage.getItem(STORAGE_KEYS.token)
  } catch {
    return false
  }
}

/**
 * Where a navigation to the route named `target` must go instead, or null to proceed. Reads the token straight
 * from local storage, which both windows share.
 */
export function guardRedirect(target: string | symbol | null | undefined): { name: string } | null {
  const signedIn = hasStoredToken()
  if (target !== 'login' && !signedIn) return { name: 'login' }
  if (target === 'login' && signedIn) return { name: 'workspace' }
  // The review desk is for administrators only: others go back to the workspace before the page (or any of its
  // calls) loads. The service refuses its calls to non-administrators in any case.
  if (target === 'feedbackAdmin' && !storedUserIsAdmin()) return { name: 'workspace' }
  return null
}

export interface AppRouterOptions {
  history?: RouterHistory
  /** Runs before every guard decision (the shell picks up a session the other window wrote). */
  beforeGuard?: () => void
}

export function createAppRouter(options: AppRouterOptions = {}): Router {
  const router = createRouter({ history: options.history ?? createWebHashHistory(), routes })
  router.beforeEach((to) => {
    options.beforeGuard?.()
    return guardRedirect(to.name) ?? true
  })
  return router
}
