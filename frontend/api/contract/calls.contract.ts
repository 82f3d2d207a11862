// The contract between the interface and the service: every call of frontend/api/ is made once, through the api
// module itself, against a real inkden-local (its own data folder and port), and the fields the interface reads
// from each answer are checked. Rows run in order and build on each other (a book, then its chapters, settings,
// storyboard…); the last test fails when an exported call is in no row.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { fileURLToPath, URL } from 'node:url'
import { STORAGE_KEYS } from '@/core/http'
import * as announcements from '../announcements'
import * as auth from '../auth'
import * as books from '../books'
import * as chapterAi from '../chapterAi'
import * as chapters from '../chapters'
import * as characterChat from '../characterChat'
import * as companion from '../companion'
import * as feedback from '../feedback'
import * as images from '../images'
import * as invites from '../invites'
import * as notebooks from '../notebooks'
import * as notifications from '../notifications'
import * as outlines from '../outlines'
import * as practice from '../practice'
import * as profile from '../profile'
import * as rooms from '../rooms'
import * as scripts from '../scripts'
import * as settingImages from '../settingImages'
import * as social from '../social'
import * as storyboards from '../storyboards'
import * as workspace from '../workspace'
import * as worldbuilding from '../worldbuilding'
import { startLocalService, type LocalService } from './localService'

const modules = {
  announcements,
  auth,
  books,
  chapterAi,
  chapters,
  characterChat,
  companion,
  feedback,
  images,
  invites,
  notebooks,
  notifications,
  outlines,
  practice,
  profile,
  rooms,
  scripts,
  settingImages,
  social,
  storyboards,
  workspace,
  worldbuilding,
}

/** Exported functions that make no service call (pure helpers), or that only read an answer another call fetched. */
const NOT_CALLS: Record<string, string> = {
  'chapters.buildReorderRequest': 'builds the reorder body (used by the reorderStructure row)',
  'characterChat.readCharacterStream': 'reads the answer of streamCharacterMessage',
  'companion.readCompanionStream': 'reads the answer of streamChat',
  'feedback.adminListParams': 'builds the query of listAllFeedback',
  'images.uploadedImageAddress': 'reads the answer of uploadImage and uploadFeedbackImage',
  'practice.listOf': 'reads list payloads',
  'rooms.applyMemberEvent': 'applies a broadcast event to a member list',
  'rooms.roomStatusLabel': 'a label',
  'rooms.roomChannelName': 'a channel name',
  'rooms.standardMemberOrder': 'sorts members',
  'scripts.dispositionFileName': 'reads the header of exportScript',
  'scripts.defaultExportName': 'a file name',
  'settingImages.defaultStyleForType': 'a vocabulary look-up',
  'worldbuilding.emptySettingCounts': 'an empty record',
}

// --- Calls through the modules, recorded -----------------------------------------------------------------------

const calledNames = new Set<string>()
let rowCalls: string[] = []

type Modules = typeof modules
function traced<M extends Record<string, unknown>>(name: string, mod: M): M {
  const out: Record<string, unknown> = {}
  for (const [key, value] of Object.entries(mod)) {
    out[key] =
      typeof value === 'function' && !isClass(value)
        ? (...args: unknown[]) => {
            calledNames.add(`${name}.${key}`)
            rowCalls.push(`${name}.${key}`)
            return (value as (...a: unknown[]) => unknown)(...args)
          }
        : value
  }
  return out as M
}
function isClass(value: unknown): boolean {
  return typeof value === 'function' && /^class\b/.test(Function.prototype.toString.call(value))
}
const t = Object.fromEntries(Object.entries(modules).map(([k, m]) => [k, traced(k, m)])) as Modules

// --- The service and who is signed in --------------------------------------------------------------------------

let svc: LocalService
const tokens: Record<'demo' | 'newcomer', string> = { demo: '', newcomer: '' }

function signInAs(who: keyof typeof tokens) {
  localStorage.setItem(STORAGE_KEYS.token, tokens[who])
}

/** Runs `fn` as the other writer, then returns to the demo writer. */
async function asNewcomer<T>(fn: () => Promise<T>): Promise<T> {
  signInAs('newcomer')
  try {
    return await fn()
  } finally {
    signInAs('demo')
  }
}

/** Polls `load` until `done` holds for its answer (the service's jobs run unpaced here, so this is quick). */
async function until<T>(load: () => Promise<T>, done: (value: T) => boolean): Promise<T> {
  for (;;) {
    const value = await load()
    if (done(value)) return value
    await new Promise((r) => setTimeout(r, 50))
  }
}

// A 1×1 PNG: enough for every upload that sniffs for a picture.
const PNG = Uint8Array.from(
  atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=='),
  (c) => c.charCodeAt(0),
)
const png = (name = 'pic.png') => new File([PNG], name, { type: 'image/png' })

const CHAPTER_TEXT = [
  '入冬的第一场雪落在青冥山的石阶上。',
  '林远背着药篓，一步一步往上走。山门前站着一个穿青衣的少女，她手里握着一柄旧剑。',
  '“你就是今年唯一通过试炼的人？”少女问。',
  '林远冷冷地说：“是我。林远从不回头。”',
  '她笑了笑：“跟我来。”林远跟着她穿过松林，风声在林间来回，远处传来钟声。',
  '沈砚低声说：“山门到了，别回头。”',
].join('\n\n')

/** What earlier rows produced and later rows use. */
const ids = new Map<string, number>()
const texts = new Map<string, string>()
function id(key: string): number {
  const v = ids.get(key)
  if (v === undefined) throw new Error(`no ${key} from an earlier row`)
  return v
}
function text(key: string): string {
  const v = texts.get(key)
  if (v === undefined) throw new Error(`no ${key} from an earlier row`)
  return v
}

// --- The table -------------------------------------------------------------------------------------------------

interface Row {
  call: string
  run: () => Promise<void>
}
function row<T>(call: string, run: () => Promise<T>, check: (result: T) => void = () => {}): Row {
  return { call, run: async () => check(await run()) }
}

const isoDate = expect.stringMatching(/^\d{4}-\d{2}-\d{2}/)
const anyNumber = expect.any(Number)
const anyString = expect.any(String)

const table: Row[] = [
  // Sign-in, documents and the account.
  row('auth.getConvention', () => t.auth.getConvention(auth.CONVENTION_IDS.agreement), (doc) => {
    expect(doc.name).toEqual(anyString)
    expect(doc.content?.length).toBeGreaterThan(0)
  }),
  row('auth.requestSmsCode', () => t.auth.requestSmsCode('13700001234'), (key) => {
    expect(key).toEqual(anyString)
    texts.set('smsKey', key)
  }),
  row(
    'auth.loginBySms',
    async () => {
      const [, code] = await svc.waitForLog(/SMS code for 13700001234: (\d+)/)
      return t.auth.loginBySms(text('smsKey'), code!)
    },
    (token) => {
      expect(token).toEqual(anyString)
      tokens.newcomer = token
    },
  ),
  row('auth.loginByPassword', () => t.auth.loginByPassword('13800138000', 'inkden-demo-2024'), (token) => {
    expect(token).toEqual(anyString)
    tokens.demo = token
    signInAs('demo')
  }),
  row('auth.getCurrentUser', () => t.auth.getCurrentUser(), (user) => {
    expect(user).toMatchObject({ id: anyNumber, name: '墨小巢', is_author: true, is_admin: true })
    ids.set('me', user.id)
  }),
  row('auth.createQrTicket', () => t.auth.createQrTicket(), (ticket) => {
    expect(ticket).toMatchObject({ ticket: anyString, qr_url: anyString, ttl_seconds: anyNumber })
    texts.set('qrTicket', ticket.ticket)
    texts.set('qrSecret', ticket.poll_secret ?? '')
  }),
  row('auth.pollQrTicket', () => t.auth.pollQrTicket(text('qrTicket'), text('qrSecret') || undefined), (r) => {
    expect(r?.status).toBe('pending')
  }),

  // Workspace, announcements and invitations.
  row('workspace.getDailyQuote', () => t.workspace.getDailyQuote(), (q) => expect(q?.content).toEqual(anyString)),
  row('workspace.getDailyChallenge', () => t.workspace.getDailyChallenge(), (c) => expect(c?.title).toEqual(anyString)),
  row('announcements.listAnnouncements', () => t.announcements.listAnnouncements(5), (list) => {
    expect(list.length).toBeGreaterThan(0)
    expect(list[0]).toMatchObject({ id: anyNumber, title: anyString })
    ids.set('announcement', list[0]!.id)
  }),
  row('announcements.getAnnouncement', () => t.announcements.getAnnouncement(id('announcement')), (a) => {
    expect(a).toMatchObject({ id: id('announcement'), title: anyString })
  }),
  row('invites.getInviteMe', () => t.invites.getInviteMe(), (me) => {
    expect(me.summary).toMatchObject({ invite_code: anyString, registered_count: anyNumber, rewarded_count: anyNumber })
    expect(me.inviter_status).toMatchObject({ has_inviter: expect.any(Boolean), can_claim: expect.any(Boolean) })
    texts.set('inviteCode', me.summary!.invite_code)
  }),
  row('invites.claimInvite', () => asNewcomer(() => t.invites.claimInvite(text('inviteCode')))),

  // Books, volumes and chapters.
  row(
    'books.createBook',
    // Every field the book wizard sends.
    () =>
      t.books.createBook({
        name: '契约之书',
        type: 2,
        intro: '一本用来核对接口的书',
        category_id: 3,
        target_words: 200000,
        keywords: ['雪', '山门'],
        one_liner: '少年上山',
      }),
    (book) => {
      expect(book).toMatchObject({
        id: anyNumber,
        name: '契约之书',
        type: 2,
        category_id: 3,
        target_words: 200000,
        keywords: ['雪', '山门'],
        one_liner: '少年上山',
      })
      ids.set('book', book.id)
    },
  ),
  row('books.listMyBooks', () => t.books.listMyBooks(), (list) => {
    expect(list).toContainEqual(expect.objectContaining({ id: id('book'), name: '契约之书', words_count: anyNumber }))
  }),
  row('books.updateBook', () => t.books.updateBook(id('book'), { one_liner: '雪夜上山' }), (book) => {
    expect(book).toMatchObject({ id: id('book'), one_liner: '雪夜上山' })
  }),
  row('books.uploadBookCover', () => t.books.uploadBookCover(id('book'), png()), (url) => {
    expect(url).toMatch(/^(https?:\/\/|\/)/)
  }),
  row('books.generateBookCover', () => t.books.generateBookCover(id('book'), 'ink'), (url) => {
    expect(url).toMatch(/^(https?:\/\/|\/)/)
  }),
  row('books.getRevenueConfig', () => t.books.getRevenueConfig(id('book')), (config) => {
    expect(config).toMatchObject({ mode: anyString, flat_price_per_kword: anyNumber, share_split_percent: anyNumber })
  }),
  row(
    'books.saveRevenueConfig',
    () => t.books.saveRevenueConfig(id('book'), { ...books.DEFAULT_REVENUE_CONFIG, mode: 'flat', flat_price_per_kword: 80 }),
    (config) => expect(config).toMatchObject({ mode: 'flat', flat_price_per_kword: 80 }),
  ),
  row('chapters.createVolume', () => t.chapters.createVolume(id('book'), '第一卷'), (volume) => {
    expect(volume).toMatchObject({ id: anyNumber, name: '第一卷' })
    ids.set('volume', volume.id)
  }),
  row('chapters.updateVolume', () => t.chapters.updateVolume(id('volume'), '卷一 · 雪'), (volume) => {
    expect(volume).toMatchObject({ id: id('volume'), name: '卷一 · 雪' })
  }),
  row('chapters.createChapter', () => t.chapters.createChapter(id('book'), id('volume')), (chapter) => {
    expect(chapter).toMatchObject({ id: anyNumber, name: anyString })
    ids.set('chapter', chapter.id)
  }),
  row(
    'chapters.updateChapter',
    () => t.chapters.updateChapter(id('chapter'), { name: '第一章 上山', content: CHAPTER_TEXT }),
    (chapter) => {
      expect(chapter).toMatchObject({ id: id('chapter'), name: '第一章 上山', updated_at: anyString, words_count: anyNumber })
      expect(chapter.words_count).toBeGreaterThan(50)
    },
  ),
  row('chapters.getChapter', () => t.chapters.getChapter(id('chapter')), (chapter) => {
    expect(chapter).toMatchObject({ id: id('chapter'), name: '第一章 上山', content: CHAPTER_TEXT, updated_at: anyString })
  }),
  row('chapters.getStructure', () => t.chapters.getStructure(id('book')), (structure) => {
    expect(structure.book).toMatchObject({ name: '契约之书', words_count: anyNumber })
    const volume = structure.volumes.find((v) => v.id === id('volume'))
    expect(volume?.chapters).toContainEqual(expect.objectContaining({ id: id('chapter'), words_count: anyNumber }))
  }),
  row('chapters.reorderStructure', async () => {
    const { volumes } = await chapters.getStructure(id('book'))
    await t.chapters.reorderStructure(id('book'), chapters.buildReorderRequest([...volumes].reverse()))
  }),

  // World building (the character setting is used by the storyboard, the scripts and character chat).
  row(
    'worldbuilding.createSetting',
    () =>
      t.worldbuilding.createSetting(id('book'), {
        type: 'character',
        name: '林远',
        aliases: ['阿远'],
        summary: '银白长发，一身青衣，背着药篓',
        importance: 8,
      }),
    (setting) => {
      expect(setting).toMatchObject({ id: anyNumber, type: 'character', name: '林远', aliases: ['阿远'], importance: 8 })
      expect(setting.meta).toEqual(expect.any(Object))
      ids.set('setting', setting.id)
    },
  ),
  row('worldbuilding.listSettings', () => t.worldbuilding.listSettings(id('book'), 'character'), (list) => {
    expect(list.items).toContainEqual(expect.objectContaining({ id: id('setting'), name: '林远' }))
    expect(list.counts.character).toBeGreaterThanOrEqual(1)
  }),
  row('worldbuilding.getSetting', () => t.worldbuilding.getSetting(id('setting')), (setting) => {
    expect(setting).toMatchObject({ id: id('setting'), name: '林远', aliases: ['阿远'], meta: expect.any(Object) })
  }),
  row(
    'worldbuilding.updateSetting',
    () => t.worldbuilding.updateSetting(id('setting'), { content: '青冥山弟子', meta: { 性别: '男' } }),
    (setting) => expect(setting).toMatchObject({ id: id('setting'), content: '青冥山弟子', meta: expect.objectContaining({ 性别: '男' }) }),
  ),
  row('worldbuilding.aiGenerateSettings', () => t.worldbuilding.aiGenerateSettings(id('book'), { type: 'place', count: 2 }), (items) => {
    // Proposals are names found in the book's text: at most the count asked for.
    expect(items.length).toBeGreaterThanOrEqual(1)
    expect(items.length).toBeLessThanOrEqual(2)
    expect(items[0]).toMatchObject({ name: anyString })
  }),
  row('worldbuilding.listSettingOutlineRefs', () => t.worldbuilding.listSettingOutlineRefs(id('setting')), (refs) => {
    expect(refs.total).toEqual(anyNumber)
  }),
  row('worldbuilding.listSettingMentions', () => t.worldbuilding.listSettingMentions(id('setting')), (mentions) => {
    expect(mentions.total_chapters).toBeGreaterThanOrEqual(1)
    expect(mentions.items[0]).toMatchObject({ chapter_id: id('chapter'), chapter_name: anyString, mentions_count: anyNumber })
  }),
  row('notebooks.scanBook', () => t.notebooks.scanBook(id('book'))),
  row(
    'worldbuilding.listEntities',
    () => until(() => t.worldbuilding.listEntities(id('book')), (items) => items.length > 0),
    (items) => {
      expect(items[0]).toMatchObject({ id: anyNumber, type: anyString, name: anyString, aliases: expect.any(Array) })
      ids.set('entity', items[0]!.id)
    },
  ),
  row('worldbuilding.mergeEntityIntoSetting', () => t.worldbuilding.mergeEntityIntoSetting(id('setting'), id('entity')), (setting) => {
    expect(setting).toMatchObject({ id: id('setting'), linked_entity_id: id('entity') })
  }),
  row(
    'worldbuilding.deleteSetting',
    async () => {
      const place = await worldbuilding.createSetting(id('book'), { type: 'place', name: '青冥山' })
      ids.set('place', place.id)
      await t.worldbuilding.deleteSetting(place.id)
    },
  ),
  row('worldbuilding.listTrashedSettings', () => t.worldbuilding.listTrashedSettings(id('book')), (items) => {
    expect(items).toContainEqual(expect.objectContaining({ id: id('place'), name: '青冥山', deleted_at: anyString }))
  }),
  row('worldbuilding.restoreSetting', () => t.worldbuilding.restoreSetting(id('place')), (setting) => {
    expect(setting).toMatchObject({ id: id('place'), name: '青冥山' })
  }),
  row('worldbuilding.purgeSetting', async () => {
    await worldbuilding.deleteSetting(id('place'))
    await t.worldbuilding.purgeSetting(id('place'))
    expect(await worldbuilding.listTrashedSettings(id('book'))).not.toContainEqual(expect.objectContaining({ id: id('place') }))
  }),

  // Setting pictures.
  row(
    'settingImages.generateSettingImage',
    () =>
      t.settingImages.generateSettingImage(id('setting'), {
        style: 'anime',
        pose: 'portrait_full',
        user_hint: '',
        count: 1,
        advanced: { outfit: '青衣' },
        auto_extract: true,
        apply_as_face: false,
      }),
    (r) => {
      expect(r.image_urls).toHaveLength(1)
      expect(r.audit_blocked).toBe(0)
      expect(r.extracted).toMatchObject({ hair_color: '银白' })
      texts.set('portrait', r.image_urls[0]!)
    },
  ),
  row('settingImages.setSettingFace', async () => {
    await t.settingImages.setSettingFace(id('setting'), text('portrait'))
    expect((await worldbuilding.getSetting(id('setting'))).meta.face).toBe(text('portrait'))
  }),
  row('settingImages.generateSettingTurnaround', () => t.settingImages.generateSettingTurnaround(id('setting')), (r) => {
    expect(r.turnaround).toMatch(/^(https?:\/\/|\/)/)
  }),
  row('settingImages.uploadSettingReference', () => t.settingImages.uploadSettingReference(id('setting'), png('ref.png')), (r) => {
    expect(r.reference_images).toHaveLength(1)
  }),
  row('settingImages.deleteSettingReference', () => t.settingImages.deleteSettingReference(id('setting'), 0), (r) => {
    expect(r.reference_images).toEqual([])
  }),

  // The chapter's AI help; streams are read to their end.
  row(
    'chapterAi.continueChapterStream',
    async () => {
      let streamed = ''
      // The tool dock's agent sends the writer's free-text goal as the style.
      await t.chapterAi.continueChapterStream(id('chapter'), CHAPTER_TEXT, 120, (piece) => (streamed += piece), {
        style: '让林远识破少女的来历，并在结尾留一个悬念',
      })
      return streamed
    },
    (streamed) => expect(streamed.length).toBe(120),
  ),
  row(
    'chapterAi.askChapterStream',
    async () => {
      let answer = ''
      const outcome = await t.chapterAi.askChapterStream(id('chapter'), '林远是谁？', (piece) => (answer += piece))
      return { answer, outcome }
    },
    ({ answer, outcome }) => {
      expect(answer.length).toBeGreaterThan(0)
      expect(outcome.conversationId).toEqual(anyNumber)
    },
  ),
  row('chapterAi.fetchChapterAiHistory', () => t.chapterAi.fetchChapterAiHistory(id('chapter')), (history) => {
    expect(history.conversationId).toEqual(anyNumber)
    expect(history.messages).toEqual([
      { role: 'user', content: '林远是谁？' },
      expect.objectContaining({ role: 'assistant', content: anyString }),
    ])
  }),
  row('chapterAi.inlineEdit', () => t.chapterAi.inlineEdit(id('chapter'), '写得更紧张', '林远冷冷地说', CHAPTER_TEXT), (result) => {
    expect(result.length).toBeGreaterThan(0)
  }),
  row('chapterAi.listAiScenes', () => t.chapterAi.listAiScenes(), (list) => {
    expect(list.items.length).toBeGreaterThan(0)
    expect(list.items[0]).toMatchObject({ id: anyNumber, slug: anyString, name: anyString })
    texts.set('scene', list.items[0]!.slug)
  }),
  row('chapterAi.applyScene', () => t.chapterAi.applyScene(id('chapter'), text('scene'), '', CHAPTER_TEXT), (r) => {
    expect(r.result.length).toBeGreaterThan(0)
    expect(r.scene?.name).toEqual(anyString)
  }),
  row('chapterAi.polishText', () => t.chapterAi.polishText('林远背着药篓，一步一步往上走。', 'concise', id('chapter')), (polished) => {
    expect(polished.length).toBeGreaterThan(0)
  }),
  row('chapterAi.consistencyCheck', () => t.chapterAi.consistencyCheck(id('chapter'), 'current'), (report) => {
    expect(report.chapters_count).toBe(1)
    expect(report.issues).toEqual(expect.any(Array))
  }),
  row('chapterAi.aiScanMentions', () => t.chapterAi.aiScanMentions(id('chapter')), (r) => {
    expect(r.total_proposed).toEqual(anyNumber)
  }),
  row('chapterAi.listChapterSuggestions', async () => {
    // The matcher runs on every save: saved again now that the book has a setting to find.
    await chapters.updateChapter(id('chapter'), { content: CHAPTER_TEXT })
    return t.chapterAi.listChapterSuggestions(id('chapter'))
  }, (list) => {
    expect(list.items.length).toBeGreaterThanOrEqual(2)
    expect(list.total).toBe(list.items.length)
    expect(list.items[0]).toMatchObject({ id: anyNumber, setting_name: anyString, suggested_name: anyString, is_new: expect.any(Boolean) })
    ids.set('suggestion', list.items[0]!.id)
    ids.set('suggestion2', list.items[1]!.id)
  }),
  row('chapterAi.ignoreSuggestion', () => t.chapterAi.ignoreSuggestion(id('suggestion'))),
  row('chapterAi.batchSuggestions', () => t.chapterAi.batchSuggestions([id('suggestion2')], 'accept'), (r) => {
    expect(r).toEqual({ processed: 1, action: 'accept' })
  }),

  // Storyboards, from the split to the film.
  row('storyboards.getChapterStoryboard', () => t.storyboards.getChapterStoryboard(id('chapter')), (sb) => expect(sb).toBeNull()),
  row('storyboards.createStoryboard', () => t.storyboards.createStoryboard(id('chapter'), 1), (r) => {
    expect(r).toMatchObject({ id: anyNumber, status: 'pending' })
    ids.set('storyboard', r.id)
  }),
  row(
    'storyboards.getStoryboard',
    () => until(() => t.storyboards.getStoryboard(id('storyboard')), (sb) => sb.status === 'shots_ready'),
    (sb) => {
      expect(sb.shots.length).toBeGreaterThan(0)
      expect(sb.shots[0]).toMatchObject({ id: anyNumber, order_index: 0, duration_sec: anyNumber, character_names: expect.any(Array) })
      expect(sb.characters).toContainEqual(expect.objectContaining({ name: '林远', setting_id: id('setting'), has_face: true, has_turnaround: true }))
      expect(sb.scenes).toEqual(expect.any(Object))
      ids.set('shot', sb.shots[0]!.id)
    },
  ),
  row('storyboards.retryStoryboard', async () => {
    // A chapter too short to adapt fails; retrying takes it back to the adaptation.
    const short = await chapters.createChapter(id('book'), id('volume'))
    await chapters.updateChapter(short.id, { content: '一段。' })
    const created = await storyboards.createStoryboard(short.id, 1)
    const failed = await until(() => storyboards.getStoryboard(created.id), (sb) => sb.status !== 'pending' && sb.status !== 'generating')
    expect(failed).toMatchObject({ status: 'failed', error_message: anyString })
    expect(await t.storyboards.retryStoryboard(created.id)).toMatchObject({ id: created.id, status: 'pending' })
  }),
  row('storyboards.renderImages', () => t.storyboards.renderImages(id('storyboard')), (r) => {
    expect(r).toMatchObject({ status: 'rendering', pending_shots: anyNumber })
    expect(r.pending_shots).toBeGreaterThan(0)
  }),
  row('storyboards.renderAudio', async () => {
    await until(() => storyboards.getStoryboard(id('storyboard')), (sb) => sb.status === 'images_ready')
    await t.storyboards.renderAudio(id('storyboard'))
    const sb = await until(() => storyboards.getStoryboard(id('storyboard')), (s) => s.audio_status === 'done')
    const voiced = sb.shots.filter((s) => s.dialogue_audio_url || s.narration_audio_url)
    expect(voiced.length).toBeGreaterThan(0)
  }),
  row('storyboards.renderShotVideo', async () => {
    await t.storyboards.renderShotVideo(id('shot'))
    const sb = await until(
      () => storyboards.getStoryboard(id('storyboard')),
      (s) => s.shots[0]!.video_status !== 'rendering',
    )
    expect(sb.shots[0]!.video_url).toMatch(/^(https?:\/\/|\/)/)
  }),
  row('storyboards.composeStoryboard', async () => {
    await t.storyboards.composeStoryboard(id('storyboard'))
    const sb = await until(() => storyboards.getStoryboard(id('storyboard')), (s) => s.compose_status !== 'rendering')
    expect(sb).toMatchObject({ compose_status: 'done', output_video_url: expect.stringMatching(/^(https?:\/\/|\/)/) })
  }),
  row('storyboards.auditStoryboard', async () => {
    await t.storyboards.auditStoryboard(id('storyboard'))
    const sb = await until(() => storyboards.getStoryboard(id('storyboard')), (s) => s.consistency_status !== 'auditing')
    expect(sb.consistency_status).toBe('done')
    expect(sb.shots.filter((s) => s.image_url).every((s) => typeof s.audit_status === 'string')).toBe(true)
  }),
  row('storyboards.rematchCharacters', () => t.storyboards.rematchCharacters(id('storyboard')), (characters) => {
    expect(characters).toContainEqual(expect.objectContaining({ name: '林远', setting_id: id('setting'), shot_count: anyNumber }))
  }),
  row(
    'storyboards.setupCharacters',
    async () => {
      const sb = await storyboards.getStoryboard(id('storyboard'))
      const names = sb.characters.filter((c) => c.setting_id == null).map((c) => c.name)
      expect(names.length).toBeGreaterThan(0)
      return { names, result: await t.storyboards.setupCharacters(id('storyboard'), names) }
    },
    ({ names, result }) => {
      expect([...result.created, ...result.not_found].sort()).toEqual([...names].sort())
      expect(result.characters.length).toBeGreaterThan(0)
    },
  ),

  // Quick notes, notebooks, import and the trash.
  row('notebooks.createQuickNote', () => t.notebooks.createQuickNote({ content: '雪夜的钟声', book_id: id('book') }), (note) => {
    expect(note).toMatchObject({ id: anyNumber, content: '雪夜的钟声', book_id: id('book'), created_at: anyString })
    ids.set('quickNote', note.id)
  }),
  row('notebooks.listQuickNotes', () => t.notebooks.listQuickNotes({ book_id: id('book'), per_page: 50 }), (list) => {
    expect(list.items).toContainEqual(expect.objectContaining({ id: id('quickNote'), content: '雪夜的钟声' }))
    expect(list.total).toBeGreaterThanOrEqual(1)
  }),
  row('notebooks.toggleQuickNotePin', () => t.notebooks.toggleQuickNotePin(id('quickNote')), (note) => {
    expect(note).toMatchObject({ id: id('quickNote'), pinned_at: anyString })
  }),
  row('notebooks.deleteQuickNote', () => t.notebooks.deleteQuickNote(id('quickNote'))),
  row('notebooks.createCustomNotebook', () => t.notebooks.createCustomNotebook({ name: '灵感', description: '零碎', color: '#c0392b' }), (nb) => {
    expect(nb).toMatchObject({ id: anyNumber, name: '灵感' })
    ids.set('notebook', nb.id)
  }),
  row('notebooks.listCustomNotebooks', () => t.notebooks.listCustomNotebooks(), (list) => {
    expect(list).toContainEqual(expect.objectContaining({ id: id('notebook'), name: '灵感', notes_count: anyNumber }))
  }),
  row('notebooks.updateCustomNotebook', () => t.notebooks.updateCustomNotebook(id('notebook'), { name: '灵感集', description: '' }), (nb) => {
    expect(nb).toMatchObject({ id: id('notebook'), name: '灵感集' })
  }),
  row('notebooks.createNotebookNote', () => t.notebooks.createNotebookNote(id('notebook'), { title: '钟声', content_html: '<p>远处的钟声</p>' }), (note) => {
    expect(note).toMatchObject({ id: anyNumber, notebook_id: id('notebook'), title: '钟声', words_count: anyNumber })
    ids.set('note', note.id)
  }),
  row('notebooks.listNotebookNotes', () => t.notebooks.listNotebookNotes(id('notebook')), (list) => {
    expect(list.notebook).toMatchObject({ id: id('notebook'), name: '灵感集' })
    expect(list.items).toContainEqual(expect.objectContaining({ id: id('note'), title: '钟声' }))
  }),
  row('notebooks.getNotebookNote', () => t.notebooks.getNotebookNote(id('note')), (note) => {
    expect(note).toMatchObject({ id: id('note'), title: '钟声', content_html: '<p>远处的钟声</p>' })
  }),
  row('notebooks.updateNotebookNote', () => t.notebooks.updateNotebookNote(id('note'), { title: '钟声二', content_html: '<p>近了</p>' }), (note) => {
    expect(note).toMatchObject({ id: id('note'), title: '钟声二', updated_at: anyString })
  }),
  row('notebooks.deleteNotebookNote', () => t.notebooks.deleteNotebookNote(id('note'))),
  row('notebooks.deleteCustomNotebook', () => t.notebooks.deleteCustomNotebook(id('notebook'))),
  row('notebooks.listNotebookTrash', () => t.notebooks.listNotebookTrash(), (trash) => {
    expect(trash.notebooks).toContainEqual(expect.objectContaining({ id: id('notebook'), name: '灵感集', deleted_at: anyString }))
  }),
  row('notebooks.restoreNotebookTrash', async () => {
    await t.notebooks.restoreNotebookTrash('notebook', id('notebook'))
    expect(await notebooks.listCustomNotebooks()).toContainEqual(expect.objectContaining({ id: id('notebook') }))
    // Back with its notebook, the deleted note shows in the trash on its own.
    expect((await notebooks.listNotebookTrash()).notes).toContainEqual(
      expect.objectContaining({ id: id('note'), title: '钟声二', words_count: anyNumber, deleted_at: anyString }),
    )
  }),
  row('notebooks.purgeNotebookTrash', async () => {
    await t.notebooks.purgeNotebookTrash('note', id('note'))
    expect((await notebooks.listNotebookTrash()).notes).not.toContainEqual(expect.objectContaining({ id: id('note') }))
  }),
  row(
    'notebooks.previewImport',
    () => t.notebooks.previewImport(new File(['第一章 开端\n\n雪落在山门前。\n\n第二章 上山\n\n林远往上走。'], '稿子.txt', { type: 'text/plain' }), false),
    (preview) => {
      expect(preview?.volumes[0]?.chapters.length).toBe(2)
      expect(preview?.volumes[0]?.chapters[0]).toMatchObject({ name: anyString, content: anyString, words_count: anyNumber })
      expect(preview).toMatchObject({ total_words: anyNumber, ai_assisted: false })
    },
  ),
  row(
    'notebooks.createFromImport',
    () =>
      t.notebooks.createFromImport({
        book: { name: '导入之书', type: 1, category_id: 0 },
        volumes: [{ name: '正文', chapters: [{ name: '第一章', content: '雪落在山门前。' }] }],
      }),
    (r) => {
      expect(r.result).toMatchObject({ book_id: anyNumber, chapters_count: 1, total_words: anyNumber })
      ids.set('importedBook', r.result!.book_id)
    },
  ),
  row('notebooks.listTrash', async () => {
    await chapters.deleteChapter(id('chapter'))
    return t.notebooks.listTrash()
  }, (trash) => {
    expect(trash.chapters).toContainEqual(expect.objectContaining({ id: id('chapter'), name: '第一章 上山', deleted_at: anyString }))
  }),
  row('notebooks.restoreTrash', async () => {
    await t.notebooks.restoreTrash('chapter', id('chapter'))
    expect((await chapters.getChapter(id('chapter'))).id).toBe(id('chapter'))
  }),
  row('notebooks.purgeTrash', async () => {
    await books.deleteBook(id('importedBook'))
    await t.notebooks.purgeTrash('book', id('importedBook'))
    expect((await notebooks.listTrash()).books).not.toContainEqual(expect.objectContaining({ id: id('importedBook') }))
  }),

  // Outlines.
  row('outlines.getOutlineRecipes', () => t.outlines.getOutlineRecipes(), (recipes) => {
    for (const list of [recipes.characters, recipes.archetypes, recipes.genres]) expect(list.length).toBeGreaterThan(0)
    expect(recipes.genres[0]).toMatchObject({ id: expect.anything(), label: anyString })
    expect(recipes.characters[0]).toMatchObject({ id: expect.anything(), name: anyString })
  }),
  row(
    'outlines.generateOutline',
    async () => {
      const recipes = await outlines.getOutlineRecipes()
      return t.outlines.generateOutline({
        genre: recipes.genres[0]!.id,
        main_line: '少年上山拜师，识破师姐的来历',
        archetype_ids: [recipes.archetypes[0]!.id],
        character_ids: [recipes.characters[0]!.id],
        extra: { title_hint: '雪夜', channel: 1, target_words: 100000, mode: 'character' },
      })
    },
    (outline) => {
      expect(outline).toMatchObject({ id: anyNumber, title: anyString })
      ids.set('outline', outline.id)
    },
  ),
  row('outlines.listMyOutlines', () => t.outlines.listMyOutlines(), (page) => {
    expect(page.items).toContainEqual(expect.objectContaining({ id: id('outline'), title: anyString }))
    expect(page.pagination).toMatchObject({ current_page: 1, total: anyNumber, last_page: anyNumber })
  }),
  row('outlines.getOutline', () => t.outlines.getOutline(id('outline')), (outline) => {
    expect(outline.chapters?.length).toBeGreaterThan(0)
    expect(outline.characters?.length).toBeGreaterThan(0)
    expect(outline.chapters?.[0]).toMatchObject({ title: anyString, summary: anyString })
  }),
  row(
    'outlines.updateOutlineChapter',
    () => t.outlines.updateOutlineChapter(id('outline'), 1, { summary: '林远上山', key_events: ['拜师', '识破'] }),
    (r) => {
      expect(r.chapter).toMatchObject({ summary: '林远上山', key_events: ['拜师', '识破'] })
      expect(r.mentions).toEqual(expect.any(Array))
    },
  ),
  row('outlines.bindOutlineBook', () => t.outlines.bindOutlineBook(id('outline'), { mode: 'existing', book_id: id('book') }), (r) => {
    expect(r).toMatchObject({ created: false, book_id: id('book'), book_name: '契约之书' })
  }),
  row('outlines.importOutlineToWorldbuild', () => t.outlines.importOutlineToWorldbuild(id('outline')), (message) => {
    expect(message.length).toBeGreaterThan(0)
  }),

  // Scripts.
  row('scripts.createBookScript', () => t.scripts.createBookScript(id('book'), { title: '雪夜剧本', script_type: 'game' }), (script) => {
    expect(script).toMatchObject({ id: anyNumber, title: '雪夜剧本', script_type: 'game' })
    ids.set('script', script.id)
  }),
  row('scripts.listBookScripts', () => t.scripts.listBookScripts(id('book')), (list) => {
    expect(list).toContainEqual(expect.objectContaining({ id: id('script'), title: '雪夜剧本' }))
  }),
  row('scripts.createStandaloneScript', () => t.scripts.createStandaloneScript({ title: '独立短剧', script_type: 'short_drama' }), (script) => {
    expect(script).toMatchObject({ id: anyNumber, title: '独立短剧' })
    ids.set('standalone', script.id)
  }),
  row('scripts.listStandaloneScripts', () => t.scripts.listStandaloneScripts(), (list) => {
    expect(list).toContainEqual(expect.objectContaining({ id: id('standalone'), title: '独立短剧' }))
  }),
  row('scripts.createSampleScript', () => t.scripts.createSampleScript(id('book')), (script) => {
    expect(script).toMatchObject({ id: anyNumber, title: anyString })
  }),
  row('scripts.adaptChapters', () => t.scripts.adaptChapters(id('book'), { chapter_id: id('chapter'), span: 1 }), (r) => {
    expect(r).toMatchObject({ id: anyNumber, scenes: anyNumber })
    expect(r.scenes).toBeGreaterThan(0)
  }),
  row('scripts.updateScript', () => t.scripts.updateScript(id('script'), { title: '雪夜剧本·改' })),
  row('scripts.addAct', () => t.scripts.addAct(id('script'), '第一幕'), (act) => {
    expect(act).toMatchObject({ id: anyNumber, title: '第一幕' })
    ids.set('act', act.id)
  }),
  row('scripts.renameAct', () => t.scripts.renameAct(id('act'), '第一幕 · 上山')),
  row('scripts.addScene', () => t.scripts.addScene(id('act'), { title: '山门', code: 'S1' }), (scene) => {
    expect(scene).toMatchObject({ id: anyNumber, title: '山门', code: 'S1' })
    ids.set('scriptScene', scene.id)
  }),
  row('scripts.updateScene', () => t.scripts.updateScene(id('scriptScene'), { location: '青冥山门', time_slot: 'night', interior: false })),
  row(
    'scripts.saveBeats',
    () =>
      t.scripts.saveBeats(id('scriptScene'), [
        { id: null, beat_type: 'narration', speaker_setting_id: null, speaker_name: null, text: '雪落下来。', payload: {} },
        { id: null, beat_type: 'line', speaker_setting_id: id('setting'), speaker_name: '林远', text: '是我。', payload: { tone: '冷' } },
      ]),
    (beats) => {
      expect(beats).toHaveLength(2)
      expect(beats[1]).toMatchObject({ id: anyNumber, beat_type: 'line', speaker_name: '林远', text: '是我。' })
    },
  ),
  row('scripts.addClue', () => t.scripts.addClue(id('script'), '旧剑')),
  row('scripts.registerVar', () => t.scripts.registerVar(id('script'), 'trust', 'affection')),
  row('scripts.getScript', () => t.scripts.getScript(id('script')), (script) => {
    expect(script).toMatchObject({ id: id('script'), title: '雪夜剧本·改', script_type: 'game' })
    const act = script.acts?.find((a) => a.id === id('act'))
    expect(act).toMatchObject({ title: '第一幕 · 上山' })
    expect(act?.scenes?.[0]).toMatchObject({ id: id('scriptScene'), location: '青冥山门', time_slot: 'night' })
    expect(act?.scenes?.[0]?.beats).toHaveLength(2)
    expect(script.clues).toContainEqual(expect.objectContaining({ id: anyNumber, name: '旧剑' }))
    expect(script.vars).toContainEqual(expect.objectContaining({ var_key: 'trust', var_kind: 'affection' }))
    ids.set('clue', script.clues!.find((c) => c.name === '旧剑')!.id)
  }),
  row('scripts.deleteClue', () => t.scripts.deleteClue(id('clue'))),
  row('scripts.validateScript', () => t.scripts.validateScript(id('script')), (report) => {
    expect(report).toMatchObject({ errors: anyNumber, warnings: anyNumber, issues: expect.any(Array) })
  }),
  row('scripts.aiDraftBeats', () => t.scripts.aiDraftBeats(id('scriptScene'), '少女拔剑'), (beats) => {
    expect(beats.length).toBeGreaterThan(0)
    expect(beats[0]).toMatchObject({ beat_type: anyString })
  }),
  row('scripts.aiPolish', () => t.scripts.aiPolish(id('script'), '雪落下来。', '更有画面感'), (polished) => {
    expect(polished.length).toBeGreaterThan(0)
  }),
  row('scripts.aiConsistency', () => t.scripts.aiConsistency(id('script')), (issues) => expect(issues).toEqual(expect.any(Array))),
  row('scripts.aiForeshadow', () => t.scripts.aiForeshadow(id('script')), (report) => {
    expect(report).toMatchObject({ unpaid: expect.any(Array), unregistered: expect.any(Array) })
  }),
  row('scripts.createSnapshot', () => t.scripts.createSnapshot(id('script'), '初稿'), (snapshotId) => {
    expect(snapshotId).toEqual(anyNumber)
    ids.set('snapshot', snapshotId)
  }),
  row('scripts.listSnapshots', () => t.scripts.listSnapshots(id('script')), (list) => {
    expect(list).toContainEqual(expect.objectContaining({ id: id('snapshot'), label: '初稿', beats_count: anyNumber, created_at: anyString }))
  }),
  row('scripts.restoreSnapshot', () => t.scripts.restoreSnapshot(id('script'), id('snapshot'))),
  row('scripts.pushToProject', () => t.scripts.pushToProject(id('script'), `${svc.dataDir}/projects/snow-night`), (r) => {
    expect(r.written).toBeGreaterThan(0)
  }),
  row('scripts.exportScript', () => t.scripts.exportScript(id('script'), 'markdown'), (file) => {
    expect(file.blob.size).toBeGreaterThan(0)
    expect(file.name).toMatch(/\.md$/)
  }),

  // The companion 团子 and character chat.
  row('companion.createConversation', () => t.companion.createConversation(), (c) => {
    expect(c).toMatchObject({ id: anyNumber, title: anyString, context_type: anyString })
    ids.set('conversation', c.id)
  }),
  row('companion.listConversations', () => t.companion.listConversations(), (list) => {
    expect(list).toContainEqual(expect.objectContaining({ id: id('conversation') }))
  }),
  row('companion.findOrCreateConversation', () => t.companion.findOrCreateConversation('chapter', id('chapter'), '第一章 上山'), (c) => {
    expect(c).toMatchObject({ id: anyNumber, title: '第一章 上山', context_type: 'chapter', context_id: id('chapter') })
  }),
  row('companion.renameConversation', () => t.companion.renameConversation(id('conversation'), '雪夜闲聊'), (c) => {
    expect(c).toMatchObject({ id: id('conversation'), title: '雪夜闲聊' })
  }),
  row(
    'companion.streamChat',
    async () => {
      const events: companion.CompanionStreamEvent[] = []
      await t.companion.streamChat(id('conversation'), '帮我想一个反转', [{ type: 'chapter', id: id('chapter') }], (e) => events.push(e))
      return events
    },
    (events) => {
      expect(events.filter((e) => e.error)).toEqual([])
      expect(events.some((e) => typeof e.delta === 'string' && e.delta.length > 0)).toBe(true)
      expect(events.at(-1)).toMatchObject({ done: true, message_id: anyNumber })
    },
  ),
  row('companion.conversationMessages', () => t.companion.conversationMessages(id('conversation')), (r) => {
    expect(r.conversation).toMatchObject({ id: id('conversation') })
    expect(r.items).toContainEqual(expect.objectContaining({ id: anyNumber, role: 'user', content: '帮我想一个反转', created_at: anyString }))
    expect(r.items).toContainEqual(expect.objectContaining({ role: 'assistant' }))
  }),
  row('companion.archiveConversation', () => t.companion.archiveConversation(id('conversation')), (note) => {
    expect(note.notebook_name).toEqual(anyString)
  }),
  row('companion.listReferences', () => t.companion.listReferences(), (refs) => {
    expect(refs.books).toContainEqual(expect.objectContaining({ id: id('book'), name: '契约之书' }))
    expect(refs.chapters).toContainEqual(expect.objectContaining({ id: id('chapter') }))
  }),
  row('companion.addMemory', () => t.companion.addMemory('我喜欢写雪景'), (memory) => {
    expect(memory).toMatchObject({ id: anyNumber, content: '我喜欢写雪景' })
    ids.set('memory', memory.id)
  }),
  row('companion.listMemories', () => t.companion.listMemories(), (r) => {
    expect(r.items).toContainEqual(expect.objectContaining({ id: id('memory') }))
    expect(r.limit).toEqual(anyNumber)
  }),
  row('companion.deleteMemory', () => t.companion.deleteMemory(id('memory'))),
  row('companion.deleteConversation', () => t.companion.deleteConversation(id('conversation'))),
  row('characterChat.createSession', () => t.characterChat.createSession(id('setting'), '山门夜谈'), (session) => {
    expect(session).toMatchObject({ id: anyNumber, character_setting_id: id('setting') })
    ids.set('session', session.id)
  }),
  row('characterChat.listSessions', () => t.characterChat.listSessions({ book_id: id('book'), character_setting_id: id('setting') }), (list) => {
    expect(list).toContainEqual(expect.objectContaining({ id: id('session'), character_setting_id: id('setting') }))
  }),
  row(
    'characterChat.streamCharacterMessage',
    async () => {
      const events: characterChat.CharacterStreamEvent[] = []
      await t.characterChat.streamCharacterMessage(id('session'), '你为什么上山？', (e) => events.push(e))
      return events
    },
    (events) => {
      expect(events.filter((e) => e.type === 'error' || e.type === 'blocked' || e.type === 'quota_exhausted')).toEqual([])
      expect(events.some((e) => e.type === 'delta' && e.delta.length > 0)).toBe(true)
      expect(events.at(-1)).toMatchObject({ type: 'done', message_id: anyNumber, content: anyString })
    },
  ),
  row('characterChat.getSession', () => t.characterChat.getSession(id('session')), (session) => {
    expect(session.messages).toContainEqual(expect.objectContaining({ role: 'user', content: '你为什么上山？' }))
    expect(session.messages).toContainEqual(expect.objectContaining({ role: 'assistant', content: anyString }))
  }),
  row('characterChat.toChapterDraft', () => t.characterChat.toChapterDraft(id('session')), (r) => {
    expect(r.draft.length).toBeGreaterThan(0)
    expect(r.word_count).toEqual(anyNumber)
  }),

  // Sprint rooms: the demo writer hosts, the newcomer joins.
  row(
    'rooms.createRoom',
    () => t.rooms.createRoom({ name: '雪夜拼字', theme: '冬', mode: 'solo', target_minutes: 15, target_words: 500 }),
    (room) => {
      expect(room).toMatchObject({ id: anyNumber, name: '雪夜拼字', mode: 'solo', status: anyString, room_code: anyString, host_id: id('me') })
      ids.set('room', room.id)
      texts.set('roomCode', room.room_code)
    },
  ),
  row('rooms.listRooms', () => t.rooms.listRooms(), (list) => {
    expect(list).toContainEqual(expect.objectContaining({ id: id('room'), members_count: anyNumber, max_members: anyNumber }))
  }),
  row('rooms.findRoomByCode', () => t.rooms.findRoomByCode(text('roomCode')), (room) => {
    expect(room).toMatchObject({ id: id('room') })
  }),
  row('rooms.joinRoom', () => asNewcomer(() => t.rooms.joinRoom(id('room'))), (r) => {
    expect(r.me).toMatchObject({ user_id: anyNumber, name: anyString, is_ready: false, words_delta: anyNumber })
    expect(r.room).toMatchObject({ id: id('room') })
  }),
  row('rooms.setRoomReady', () => asNewcomer(() => t.rooms.setRoomReady(id('room'), true)), (ready) => expect(ready).toBe(true)),
  row('rooms.getRoom', () => t.rooms.getRoom(id('room')), (r) => {
    expect(r.room).toMatchObject({ id: id('room'), name: '雪夜拼字', status: anyString, max_members: anyNumber })
    expect(r.members.length).toBe(2)
    expect(r.members[0]).toMatchObject({ user_id: anyNumber, name: anyString, is_ready: expect.any(Boolean), words_delta: anyNumber })
  }),
  row('rooms.scheduleRoom', () => t.rooms.scheduleRoom(id('room'), new Date(Date.now() + 3_600_000).toISOString()), (at) => {
    expect(at).toEqual(isoDate)
  }),
  row('rooms.startRoom', async () => {
    await rooms.setRoomReady(id('room'), true)
    await t.rooms.startRoom(id('room'))
    const r = await until(() => rooms.getRoom(id('room')), (x) => x.room.status === 'active')
    expect(r.room.started_at).toEqual(isoDate)
  }),
  row('rooms.reportRoomWords', () => t.rooms.reportRoomWords(id('room'), 120, '雪落在山门前'), (r) => {
    expect(r).toMatchObject({ words_current: 120, words_delta: anyNumber, cheat_score: anyNumber, cheat_status: anyString })
  }),
  row('rooms.sendCheer', () => t.rooms.sendCheer(id('room'), '加油！')),
  row('rooms.endRoom', () => t.rooms.endRoom(id('room'))),
  row('rooms.getRoomResult', () => t.rooms.getRoomResult(id('room')), (result) => {
    expect(result.room).toMatchObject({ room_code: text('roomCode'), name: '雪夜拼字', duration_minutes: anyNumber })
    expect(result.rankings[0]).toMatchObject({ user_id: anyNumber, name: anyString, is_host: expect.any(Boolean), words: anyNumber, wpm: anyNumber })
    expect(result.total_words).toEqual(anyNumber)
  }),
  row('rooms.relayTick', async () => {
    const relay = await rooms.createRoom({ name: '接力', mode: 'relay', target_minutes: 10, target_words: 0, relay_segment_minutes: 2 })
    await asNewcomer(async () => {
      await rooms.joinRoom(relay.id)
      await rooms.setRoomReady(relay.id, true)
    })
    await rooms.setRoomReady(relay.id, true)
    await rooms.startRoom(relay.id)
    await until(() => rooms.getRoom(relay.id), (x) => x.room.status === 'active')
    const state = await t.rooms.relayTick(relay.id)
    expect(state).toMatchObject({ current_user_id: anyNumber, segment_index: anyNumber })
    ids.set('relayRoom', relay.id)
  }),
  row('rooms.leaveRoom', async () => {
    const open = await rooms.createRoom({ name: '来去自由', mode: 'solo', target_minutes: 10, target_words: 0 })
    await asNewcomer(async () => {
      await rooms.joinRoom(open.id)
      await t.rooms.leaveRoom(open.id)
    })
    expect((await rooms.getRoom(open.id)).members.length).toBe(1)
  }),

  // Practice.
  row('practice.listTypes', () => t.practice.listTypes(), (types) => {
    expect(types.length).toBeGreaterThan(0)
    expect(types[0]).toMatchObject({ id: anyNumber, url: anyString, name: anyString })
    texts.set('practiceType', types[0]!.url)
  }),
  row('practice.listRecommendations', () => t.practice.listRecommendations(), (types) => {
    expect(types.length).toBeGreaterThan(0)
    expect(types[0]).toMatchObject({ url: anyString, name: anyString })
  }),
  row('practice.getActivePractice', () => t.practice.getActivePractice(text('practiceType')), (active) => {
    expect(active.practice).toMatchObject({ id: anyNumber })
    expect(active.practice_info).toMatchObject({ name: anyString })
    ids.set('practice', active.practice!.id)
  }),
  row('practice.listHistory', () => t.practice.listHistory(text('practiceType')), (list) => expect(list).toEqual(expect.any(Array))),
  row('practice.listQuestions', () => t.practice.listQuestions(text('practiceType')), (questions) => {
    expect(questions.length).toBeGreaterThan(0)
    expect(questions[0]).toMatchObject({ id: anyNumber, content: anyString })
    ids.set('question', questions[0]!.id)
  }),
  row('practice.getDaily', () => t.practice.getDaily(), (daily) => {
    expect(daily?.question).toMatchObject({ id: anyNumber, content: anyString })
    expect(daily?.has_submitted_today).toEqual(expect.any(Boolean))
  }),
  row('practice.getQuestion', () => t.practice.getQuestion(id('question')), (q) => expect(q).toMatchObject({ id: id('question'), content: anyString })),
  row('practice.listChallenges', () => t.practice.listChallenges('active'), (list) => {
    expect(list.length).toBeGreaterThan(0)
    expect(list[0]).toMatchObject({ id: anyNumber, name: anyString })
  }),
  row(
    'practice.submitTopic',
    () =>
      t.practice.submitTopic(id('practice'), {
        title: '雪夜上山',
        body: '入冬的第一场雪落在青冥山的石阶上，林远背着药篓一步一步往上走，风声在松林间来回。'.repeat(3),
        question_id: id('question'),
      }),
    (topic) => {
      expect(topic).toMatchObject({ id: anyNumber, title: '雪夜上山' })
      ids.set('topic', topic.id)
    },
  ),
  row('practice.getTopic', () => t.practice.getTopic(id('topic')), (answer) => {
    expect(answer.topic).toMatchObject({ id: id('topic'), title: '雪夜上山', body: anyString, user: expect.objectContaining({ name: anyString }) })
    expect(answer.practice_info).toMatchObject({ name: anyString })
  }),
  row('practice.listMyTopics', () => t.practice.listMyTopics(), (r) => {
    expect(r.items).toContainEqual(expect.objectContaining({ id: id('topic') }))
    expect(r.total).toBeGreaterThanOrEqual(1)
  }),
  row('practice.listPracticeTopics', () => t.practice.listPracticeTopics(id('practice')), (list) => {
    expect(list).toContainEqual(expect.objectContaining({ id: id('topic') }))
  }),
  row('practice.scoreTopic', () => t.practice.scoreTopic(id('topic')), (score) => {
    expect(score).toMatchObject({ topic_id: id('topic'), total_score: anyNumber, from_cache: expect.any(Boolean), remaining_points: anyNumber })
  }),
  row('practice.getGuidance', () => t.practice.getGuidance(id('topic')), (guidance) => expect(guidance.length).toBeGreaterThan(0)),
  row('practice.addComment', () => t.practice.addComment(id('topic'), '写得真好'), (comment) => {
    expect(comment).toMatchObject({ id: anyNumber, content: '写得真好', created_at: anyString })
  }),
  row('practice.listComments', () => t.practice.listComments(id('topic')), (list) => {
    expect(list).toContainEqual(expect.objectContaining({ content: '写得真好', user: expect.objectContaining({ name: anyString }) }))
  }),
  row('practice.toggleLike', () => t.practice.toggleLike(id('topic')), (r) => expect(r).toEqual({ liked: true, likes_count: 1 })),
  row('practice.toggleCollect', () => t.practice.toggleCollect(id('topic')), (r) => expect(r).toEqual({ collected: true })),
  row('practice.getLeaderboard', () => t.practice.getLeaderboard(id('practice')), (list) => {
    expect(list).toContainEqual(expect.objectContaining({ rank: anyNumber, topic_title: '雪夜上山', total_score: anyNumber }))
  }),

  // Friends, messages and notifications.
  row('social.getFriends', () => t.social.getFriends(), (overview) => {
    expect(overview.friends[0]).toMatchObject({ id: anyNumber, friend: expect.objectContaining({ id: anyNumber, name: anyString }) })
    expect(overview.incoming).toContainEqual(
      expect.objectContaining({ id: anyNumber, from: expect.objectContaining({ name: '青灯夜读', is_author: true }) }),
    )
    ids.set('incoming', overview.incoming.find((r) => r.from.name === '青灯夜读')!.id)
  }),
  row('social.acceptFriendRequest', async () => {
    await t.social.acceptFriendRequest(id('incoming'))
    const friends = (await social.getFriends()).friends.map((f) => f.friend.name)
    expect(friends).toContain('青灯夜读')
  }),
  row('social.searchPeople', () => t.social.searchPeople('南山'), (people) => {
    expect(people).toContainEqual(expect.objectContaining({ id: anyNumber, name: '南山有雪', is_author: false }))
    ids.set('stranger', people.find((p) => p.name === '南山有雪')!.id)
  }),
  row('social.getRecommendations', () => t.social.getRecommendations(), (people) => {
    for (const p of people) expect(p).toMatchObject({ id: anyNumber, name: anyString })
  }),
  row('social.requestFriendship', async () => {
    const newcomer = await asNewcomer(() => auth.getCurrentUser())
    ids.set('newcomer', newcomer.id)
    await t.social.requestFriendship(newcomer.id, '一起拼字')
  }),
  row('social.declineFriendRequest', async () => {
    await asNewcomer(async () => {
      const { incoming } = await social.getFriends()
      const mine = incoming.find((r) => r.from.id === id('me'))
      expect(mine).toMatchObject({ note: '一起拼字' })
      await t.social.declineFriendRequest(mine!.id)
      expect((await social.getFriends()).incoming).toEqual([])
    })
  }),
  row('social.openConversationWith', async () => {
    const friend = (await social.getFriends()).friends.find((f) => f.friend.name === '青灯夜读')!.friend
    return t.social.openConversationWith(friend.id)
  }, (conversation) => {
    expect(conversation).toMatchObject({ id: anyNumber, unread_count: anyNumber })
    expect(conversation.others).toContainEqual(expect.objectContaining({ name: '青灯夜读' }))
    ids.set('dm', conversation.id)
  }),
  row('social.sendMessage', () => t.social.sendMessage(id('dm'), '今晚拼字吗？'), (message) => {
    expect(message).toMatchObject({ id: anyNumber, sender_id: id('me'), sender_name: '墨小巢', content: '今晚拼字吗？', created_at: anyString })
  }),
  row('social.listMessages', () => t.social.listMessages(id('dm')), (list) => {
    expect(list).toContainEqual(expect.objectContaining({ content: '今晚拼字吗？', sender_id: id('me') }))
  }),
  row('social.listConversations', () => t.social.listConversations(), (list) => {
    expect(list).toContainEqual(expect.objectContaining({ id: id('dm'), last_message_preview: '今晚拼字吗？', unread_count: anyNumber }))
  }),
  row('social.markConversationRead', () => t.social.markConversationRead(id('dm'))),
  row('notifications.getUnreadCount', () => t.notifications.getUnreadCount(), (count) => expect(count).toBeGreaterThan(0)),
  row('notifications.listNotifications', () => t.notifications.listNotifications(20), (list) => {
    expect(list.items.length).toBeGreaterThan(0)
    expect(list.items[0]).toMatchObject({ id: anyNumber, type: anyString, title: anyString, read: expect.any(Boolean), created_at_relative: anyString })
    expect(list.unread_count).toBeGreaterThan(0)
    ids.set('notification', list.items.find((n) => !n.read)!.id)
  }),
  row('notifications.markNotificationRead', async () => {
    const before = await notifications.getUnreadCount()
    return { before, after: await t.notifications.markNotificationRead(id('notification')) }
  }, ({ before, after }) => expect(after).toBe(before - 1)),
  row('notifications.deleteNotification', async () => {
    await t.notifications.deleteNotification(id('notification'))
    expect((await notifications.listNotifications(50)).items).not.toContainEqual(expect.objectContaining({ id: id('notification') }))
  }),
  row('notifications.markAllNotificationsRead', async () => {
    await t.notifications.markAllNotificationsRead()
    expect(await notifications.getUnreadCount()).toBe(0)
  }),

  // Profile, uploads and the leaderboard.
  row('profile.getMyProfile', () => t.profile.getMyProfile(), (p) => {
    expect(p.user).toMatchObject({ id: id('me'), name: '墨小巢' })
    expect(p.stats).toMatchObject({ total_words: anyNumber, books: anyNumber })
  }),
  row('profile.updateMyProfile', () => t.profile.updateMyProfile({ signature: '雪夜写字的人', daily_word_goal: 1500 }), (user) => {
    expect(user).toMatchObject({ id: id('me'), signature: '雪夜写字的人', daily_word_goal: 1500 })
  }),
  row('profile.getWritingActivity', () => t.profile.getWritingActivity(30), (activity) => {
    expect(activity).toMatchObject({ total_words: anyNumber, active_days: anyNumber, current_streak: anyNumber })
    expect(activity.series?.length).toBe(30)
    expect(activity.series?.[0]).toMatchObject({ date: isoDate, words: anyNumber })
  }),
  row('profile.uploadAvatarFile', () => t.profile.uploadAvatarFile(png('avatar.png')), (avatar) => {
    expect(avatar).toMatch(/^(https?:\/\/|\/)/)
  }),
  row('profile.getLeaderboard', () => t.profile.getLeaderboard(), (board) => {
    expect(board.items).toContainEqual(
      expect.objectContaining({ user_id: id('me'), rank: anyNumber, name: '墨小巢', books_count: anyNumber, total_words: anyNumber, is_me: true }),
    )
  }),
  row('images.uploadImage', () => t.images.uploadImage(png('paste.png')), (address) => {
    expect(address).toMatch(/^(https?:\/\/|\/)/)
  }),

  // Feedback and its administration (the demo writer is an administrator).
  row('feedback.uploadFeedbackImage', () => t.feedback.uploadFeedbackImage(png('shot.png')), (address) => {
    expect(address).toMatch(/^(https?:\/\/|\/)/)
    texts.set('screenshot', address!)
  }),
  row(
    'feedback.createFeedback',
    () =>
      t.feedback.createFeedback({
        type: 'bug',
        title: '保存按钮没反应',
        description: '点保存之后没有任何提示，刷新后内容还在。',
        screenshots: [text('screenshot')],
        app_platform: 'desktop',
        os: 'Linux',
      }),
    (ticket) => {
      expect(ticket).toMatchObject({ id: anyNumber, type: 'bug', title: '保存按钮没反应', status: 'pending', created_at: anyString })
      expect(ticket?.screenshots).toHaveLength(1)
      ids.set('ticket', ticket!.id)
    },
  ),
  row('feedback.listMyFeedback', () => t.feedback.listMyFeedback(), (r) => {
    expect(r.items).toContainEqual(expect.objectContaining({ id: id('ticket'), reward_type: anyString, reward_amount: anyNumber }))
    expect(r.pagination).toMatchObject({ current_page: 1, total: anyNumber, last_page: anyNumber })
  }),
  row('feedback.getFeedback', () => t.feedback.getFeedback(id('ticket')), (ticket) => {
    expect(ticket).toMatchObject({ id: id('ticket'), description: anyString, reward_paid: false })
  }),
  row('feedback.listAllFeedback', () => t.feedback.listAllFeedback({ status: 'pending', q: '保存' }), (list) => {
    expect(list).toContainEqual(expect.objectContaining({ id: id('ticket'), user: expect.objectContaining({ name: '墨小巢' }) }))
  }),
  row('feedback.getFeedbackStats', () => t.feedback.getFeedbackStats(), (stats) => {
    expect(stats.pending_count).toBeGreaterThanOrEqual(1)
    expect(stats.by_type.bug).toBeGreaterThanOrEqual(1)
  }),
  row(
    'feedback.reviewFeedback',
    () => t.feedback.reviewFeedback(id('ticket'), { status: 'accepted', reward_type: 'points', reward_amount: 20, reviewer_note: '谢谢' }),
    (ticket) => expect(ticket).toMatchObject({ id: id('ticket'), status: 'accepted', reward_type: 'points', reward_amount: 20 }),
  ),

  // Last: removals and sign-out.
  row('chapters.deleteChapter', () => t.chapters.deleteChapter(id('chapter'))),
  row('chapters.deleteVolume', async () => {
    await t.chapters.deleteVolume(id('volume'))
    expect((await chapters.getStructure(id('book'))).volumes.map((v) => v.id)).not.toContain(id('volume'))
  }),
  row('books.deleteBook', async () => {
    await t.books.deleteBook(id('book'))
    expect(await books.listMyBooks()).not.toContainEqual(expect.objectContaining({ id: id('book') }))
  }),
  row('auth.revokeCurrentToken', async () => {
    await asNewcomer(() => t.auth.revokeCurrentToken())
    signInAs('newcomer')
    await expect(auth.getCurrentUser()).rejects.toMatchObject({ response: { status: 401 } })
    signInAs('demo')
  }),
]

// --- Running it ------------------------------------------------------------------------------------------------

beforeAll(async () => {
  svc = await startLocalService(fileURLToPath(new URL('../../..', import.meta.url)))
  localStorage.setItem(STORAGE_KEYS.apiBase, svc.baseUrl)
})

afterAll(async () => {
  await svc?.stop()
})

describe.sequential('every service call of the interface, against the local service', () => {
  for (const r of table) {
    it(r.call, async () => {
      rowCalls = []
      await r.run()
      expect(rowCalls, 'the row makes its own call').toContain(r.call)
    })
  }

  it('leaves no exported call out of the table', () => {
    const exported: string[] = []
    for (const [name, mod] of Object.entries(modules))
      for (const [key, value] of Object.entries(mod))
        if (typeof value === 'function' && !isClass(value) && !NOT_CALLS[`${name}.${key}`]) exported.push(`${name}.${key}`)
    expect(exported.filter((call) => !calledNames.has(call))).toEqual([])
    expect(new Set(table.map((r) => r.call)).size).toBe(table.length)
  })
})
