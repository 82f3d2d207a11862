import { describe, expect, it } from 'vitest'
import { http, HttpResponse } from 'msw'
import { at, ok, server, useMockService } from '@/test/msw'
import { getActivePractice, getDaily, getQuestion, listMyTopics, listTypes, submitTopic, SUBMIT_ANSWER_INVALID } from './practice'

useMockService()

describe('practice calls', () => {
  it.each([
    ['items', { items: [{ id: 1 }] }, [{ id: 1 }]],
    ['bare array', [{ id: 2 }], [{ id: 2 }]],
    ['anything else', { nothing: true }, []],
  ])('the list rule: %s', async (_name, payload, expected) => {
    server.use(http.get(at('/api/mobile/practices/types'), () => ok(payload)))
    expect(await listTypes()).toEqual(expected)
  })

  it('percent-encodes a type url in the path', async () => {
    let path = ''
    server.use(
      http.get(at('/api/mobile/practices/types/*'), ({ request }) => {
        path = new URL(request.url).pathname
        return ok(null)
      }),
    )
    expect(await getActivePractice('a b/c')).toEqual({})
    expect(path).toBe('/api/mobile/practices/types/a%20b%2Fc/active')
  })

  it('daily and question resolve to null on failure', async () => {
    server.use(
      http.get(at('/api/mobile/practices/daily'), () => HttpResponse.json({ message: '坏了' }, { status: 500 })),
      http.get(at('/api/mobile/practices/questions/5'), () => HttpResponse.error()),
    )
    expect(await getDaily()).toBeNull()
    expect(await getQuestion(5)).toBeNull()
  })

  it('own topics default the total to 0', async () => {
    server.use(http.get(at('/api/mobile/practices/my/topics'), () => ok({ items: [] })))
    expect(await listMyTopics()).toEqual({ items: [], total: 0 })
  })

  it.each([
    ['topic in the payload', { topic: { id: 9 } }, 'ok', 9],
    ['payload is the topic', { id: 10 }, 'ok', 10],
    ['no numeric id, with a message', { topic: { id: '9' } }, '稍后再试', '稍后再试'],
    ['no numeric id, no message', {}, '', SUBMIT_ANSWER_INVALID],
  ])('submit: %s', async (_name, data, message, expected) => {
    let sent: unknown
    server.use(
      http.post(at('/api/mobile/practices/4/submit'), async ({ request }) => {
        sent = await request.json()
        return HttpResponse.json({ data, ...(message ? { message } : {}) })
      }),
    )
    const call = submitTopic(4, { title: 't', body: 'b' })
    if (typeof expected === 'number') expect((await call).id).toBe(expected)
    else await expect(call).rejects.toThrow(expected)
    expect(sent).toEqual({ title: 't', body: 'b' })
  })
})
