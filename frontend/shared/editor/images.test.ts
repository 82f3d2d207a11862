import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { http, HttpResponse } from 'msw'
import { Editor } from '@tiptap/core'
import { useMockService } from '@/test/msw'
import { surfaceExtensions } from './extensions'
import { imageAltText, imageFileProblem, MAX_IMAGE_BYTES, uploadAndInsertImage } from './images'
import { uploadedImageAddress } from '@/api/images'

const feedback = vi.hoisted(() => {
  const destroy = vi.fn()
  return {
    destroy,
    toast: { warning: vi.fn(), error: vi.fn(), success: vi.fn(), info: vi.fn(), loading: vi.fn(() => ({ destroy })) },
  }
})
vi.mock('@/core/feedback', () => ({ toast: feedback.toast }))

const server = useMockService()

function file(name: string, type: string, size: number): File {
  const f = new File(['x'], name, { type })
  Object.defineProperty(f, 'size', { value: size })
  return f
}

describe('imageFileProblem', () => {
  it.each([
    ['a PNG within the limit', file('a.png', 'image/png', 1024), null],
    ['exactly 6 MB', file('a.jpg', 'image/jpeg', MAX_IMAGE_BYTES), null],
    ['a 7 MB screenshot', file('shot.png', 'image/png', 7 * 1024 * 1024), '图片不能超过 6 MB'],
    ['a PDF', file('a.pdf', 'application/pdf', 10), '只支持图片文件'],
    ['a file without a type', file('a', '', 10), '只支持图片文件'],
  ])('%s', (_name, f, problem) => {
    expect(imageFileProblem(f)).toBe(problem)
  })
})

describe('uploadedImageAddress', () => {
  it.each([
    ['body path first', { path: '/a.png', data: { path: '/b.png' }, url: '/c.png' }, '/a.png'],
    ['then the payload path', { data: { path: '/b.png' }, url: '/c.png' }, '/b.png'],
    ['then the body url', { url: '/c.png' }, '/c.png'],
    ['none', { data: {} }, null],
  ])('%s', (_name, body, address) => {
    expect(uploadedImageAddress(body)).toBe(address)
  })
})

describe('uploadAndInsertImage', () => {
  let editor: Editor
  beforeEach(() => {
    editor = new Editor({ extensions: surfaceExtensions(), content: '<p>正文</p>' })
  })
  afterEach(() => editor.destroy())

  const images = () => editor.getJSON().content!.filter((n) => n.type === 'image')

  it('refuses a 7 MB picture without uploading or inserting', async () => {
    expect(await uploadAndInsertImage(editor, file('shot.png', 'image/png', 7 * 1024 * 1024))).toBe(false)
    expect(feedback.toast.warning).toHaveBeenCalledWith('图片不能超过 6 MB')
    expect(feedback.toast.loading).not.toHaveBeenCalled()
    expect(images()).toHaveLength(0)
  })

  it('uploads as multipart and inserts a block image named after the file', async () => {
    let fields: [string, string][] = []
    server.use(
      http.post('*/api/v1/images', async ({ request }) => {
        const form = await request.formData()
        // jsdom's multipart encoder loses file names, so only the kind of each part is checked here.
        fields = [...form.entries()].map(([k, v]) => [k, typeof v === 'string' ? v : 'file'])
        return HttpResponse.json({ data: { path: 'https://img.example.com/p.png' } })
      }),
    )
    expect(await uploadAndInsertImage(editor, file('我的 封面.final.png', 'image/png', 100))).toBe(true)
    expect(fields).toEqual([
      ['image', 'file'],
      ['type', 'topic'],
    ])
    expect(feedback.toast.loading).toHaveBeenCalledWith('图片上传中…', expect.anything())
    expect(feedback.destroy).toHaveBeenCalled()
    expect(images()).toEqual([{ type: 'image', attrs: expect.objectContaining({ src: 'https://img.example.com/p.png', alt: '我的 封面.final' }) }])
  })

  it.each([
    ['no address', () => HttpResponse.json({ data: {} }), '未拿到图片地址'],
    ['a refused upload', () => HttpResponse.json({ message: '图片违规' }, { status: 422 }), '上传失败：图片违规'],
  ])('reports %s and inserts nothing', async (_name, reply, text) => {
    server.use(http.post('*/api/v1/images', reply))
    expect(await uploadAndInsertImage(editor, file('a.png', 'image/png', 100))).toBe(false)
    expect(feedback.toast.error).toHaveBeenCalledWith(text)
    expect(feedback.destroy).toHaveBeenCalled()
    expect(images()).toHaveLength(0)
  })

  it('uses the file name when it has no extension', () => {
    expect(imageAltText('截图')).toBe('截图')
    expect(imageAltText('.hidden')).toBe('.hidden')
  })
})
