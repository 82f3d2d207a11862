import { describe, expect, it } from 'vitest'
import { http, HttpResponse } from 'msw'
import { useMockService } from '@/test/msw'
import { ChapterConflictError, buildReorderRequest, deleteVolume, updateChapter } from './chapters'

const server = useMockService()

const conflict = {
  remote_name: '第一章',
  remote_content: '远端正文',
  remote_words_count: 4,
  remote_updated_at: '2025-01-02T03:04:05Z',
}

describe('updateChapter', () => {
  it('returns the saved chapter', async () => {
    server.use(
      http.patch('*/api/mobile/notebook/chapters/5', () =>
        HttpResponse.json({ data: { id: 5, name: 'a', content: 'x', words_count: 1 }, message: 'ok' }),
      ),
    )
    await expect(updateChapter(5, { content: 'x' })).resolves.toMatchObject({ id: 5, words_count: 1 })
  })

  it.each([
    ['inside a successful response', 200],
    ['with an error status', 409],
  ])('fails with the conflict payload when the envelope code is 409 (%s)', async (_label, status) => {
    server.use(
      http.patch('*/api/mobile/notebook/chapters/5', () =>
        HttpResponse.json({ code: 409, data: conflict, message: 'conflict' }, { status }),
      ),
    )
    const err = await updateChapter(5, { content: 'x', if_unchanged_since: '2025-01-01T00:00:00Z' }).catch((e) => e)
    expect(err).toBeInstanceOf(ChapterConflictError)
    expect(err.message).toBe('远端已被修改')
    expect(err.conflict).toEqual(conflict)
  })

  it('passes other failures through unchanged', async () => {
    server.use(
      http.patch('*/api/mobile/notebook/chapters/5', () => HttpResponse.json({ message: '章节不存在' }, { status: 404 })),
    )
    const err = await updateChapter(5, { content: 'x' }).catch((e) => e)
    expect(err).not.toBeInstanceOf(ChapterConflictError)
    expect(err.response.status).toBe(404)
  })
})

describe('deleteVolume', () => {
  it.each([
    [9, '?move_chapters_to=9'],
    [undefined, ''],
  ])('target %s gives the query "%s"', async (target, query) => {
    let seen = ''
    server.use(
      http.delete('*/api/mobile/notebook/volumes/4', ({ request }) => {
        seen = new URL(request.url).search
        return HttpResponse.json({ data: null })
      }),
    )
    await deleteVolume(4, target)
    expect(seen).toBe(query)
  })
})

describe('buildReorderRequest', () => {
  it('numbers volumes and chapters from 0, keeps volume 0 and empty volumes', () => {
    const volumes = [
      { id: 0, chapters: [{ id: 31, name: 'x', words_count: 0 }] },
      { id: 2, chapters: [] },
      {
        id: 1,
        chapters: [
          { id: 11, name: 'a', words_count: 1 },
          { id: 12, name: 'b', words_count: 2 },
        ],
      },
    ]
    expect(buildReorderRequest(volumes)).toEqual([
      { id: 0, order: 0, chapters: [{ id: 31, order: 0 }] },
      { id: 2, order: 1, chapters: [] },
      {
        id: 1,
        order: 2,
        chapters: [
          { id: 11, order: 0 },
          { id: 12, order: 1 },
        ],
      },
    ])
  })
})
