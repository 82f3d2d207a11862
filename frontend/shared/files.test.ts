import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
// The test DOM's Blob cannot hand out its bytes; the one fetch answers with (Node's) can, as a browser's does.
import { Blob as ByteBlob } from 'node:buffer'

const bridge = vi.hoisted(() => ({ calls: [] as [string, unknown][], savePath: null as string | null }))

import { blobBase64, dataUrlBase64, saveBlobFile, savePngFile, saveTextFile, textFileFilter } from './files'

beforeEach(() => {
  bridge.calls.length = 0
  bridge.savePath = '/home/w/Downloads/x.png'
  window.inkdenHost = {
    invoke: async (command: string, args?: unknown) => {
      bridge.calls.push([command, args])
      return command === 'dialog.save' ? bridge.savePath : null
    },
  }
})

afterEach(() => {
  delete window.inkdenHost
})

const PNG = 'data:image/png;base64,iVBORw0KGgo='

describe('saving inside the shell', () => {
  it('asks for a path with the PNG filter and writes the decoded bytes there', async () => {
    expect(await savePngFile(PNG, '战绩-一马当先-1.png')).toBe('/home/w/Downloads/x.png')
    expect(bridge.calls).toEqual([
      ['dialog.save', { defaultPath: '战绩-一马当先-1.png', filters: [{ name: 'PNG 图片', extensions: ['png'] }] }],
      ['fs.write_file', { path: '/home/w/Downloads/x.png', data: 'iVBORw0KGgo=' }],
    ])
  })

  it('gives none and writes nothing when the dialog is cancelled', async () => {
    bridge.savePath = null
    expect(await savePngFile(PNG, 'a.png')).toBeNull()
    expect(await saveTextFile('正文', 'a.md')).toBeNull()
    expect(bridge.calls.map((c) => c[0])).toEqual(['dialog.save', 'dialog.save'])
  })

  it('writes text as text with a filter named after the extension', async () => {
    bridge.savePath = '/home/w/Documents/第一章.md'
    await saveTextFile('# 第一章', '第一章.md')
    expect(bridge.calls).toEqual([
      ['dialog.save', { defaultPath: '第一章.md', filters: [{ name: 'MD', extensions: ['md'] }] }],
      ['fs.write_text_file', { path: '/home/w/Documents/第一章.md', contents: '# 第一章' }],
    ])
  })

  it('writes any bytes as base64 with a filter named after the extension', async () => {
    bridge.savePath = '/home/w/雨夜.zip'
    const bytes = new Uint8Array([0x50, 0x4b, 0x03, 0x04, 0x00, 0xff])
    expect(await saveBlobFile(new ByteBlob([bytes]) as unknown as Blob, '雨夜.zip')).toBe('/home/w/雨夜.zip')
    expect(bridge.calls).toEqual([
      ['dialog.save', { defaultPath: '雨夜.zip', filters: [{ name: 'ZIP', extensions: ['zip'] }] }],
      ['fs.write_file', { path: '/home/w/雨夜.zip', data: 'UEsDBAD/' }],
    ])
  })

  it.each([
    ['an unencoded canvas', 'data:,'],
    ['an empty payload', 'data:image/png;base64,'],
    ['another type', 'data:image/jpeg;base64,iVBORw0KGgo='],
    ['a cut payload', 'data:image/png;base64,iVBORw0KGg'],
    ['no data URL at all', 'blob:x'],
  ])('refuses %s before asking for a path', async (_label, url) => {
    await expect(savePngFile(url, 'a.png')).rejects.toThrow('图片数据无效，没有保存')
    expect(bridge.calls).toEqual([])
    delete window.inkdenHost
    await expect(savePngFile(url, 'a.png')).rejects.toThrow('图片数据无效')
  })

  it('rejects when the write fails', async () => {
    window.inkdenHost = {
      invoke: async (command: string) => {
        if (command === 'dialog.save') return '/etc/x.png'
        throw 'path not allowed'
      },
    }
    await expect(savePngFile(PNG, 'x.png')).rejects.toThrow('path not allowed')
  })
})

describe('outside the shell', () => {
  it('downloads under the suggested name and releases the object URL later', async () => {
    delete window.inkdenHost
    vi.useFakeTimers()
    const created: Blob[] = []
    const revoked: string[] = []
    URL.createObjectURL = vi.fn((b: Blob) => (created.push(b), 'blob:x')) as typeof URL.createObjectURL
    URL.revokeObjectURL = vi.fn((u: string) => void revoked.push(u))
    const clicks: string[] = []
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicks.push(this.download)
    })
    expect(await savePngFile(PNG, '战绩-room-1.png')).toBeNull()
    expect(clicks).toEqual(['战绩-room-1.png'])
    expect(created[0].type).toBe('image/png')
    expect(created[0].size).toBe(8)
    vi.advanceTimersByTime(3999)
    expect(revoked).toEqual([])
    vi.advanceTimersByTime(1)
    expect(revoked).toEqual(['blob:x'])
    vi.useRealTimers()
  })
})

describe('helpers', () => {
  it.each([
    ['笔记.md', { name: 'MD', extensions: ['md'] }],
    ['a.b.txt', { name: 'TXT', extensions: ['txt'] }],
    ['README', { name: 'README', extensions: ['README'] }],
  ])('%s gets the filter %j', (name, filter) => {
    expect(textFileFilter(name)).toEqual(filter)
  })

  it('takes the base64 part of a data URL', () => {
    expect(dataUrlBase64(PNG)).toBe('iVBORw0KGgo=')
  })
})

describe('base64 of a blob', () => {
  it('matches the bytes across slice boundaries', async () => {
    const bytes = new Uint8Array(70000).map((_, i) => (i * 7) % 256)
    const decoded = Uint8Array.from(atob(await blobBase64(new ByteBlob([bytes]) as unknown as Blob)), (c) => c.charCodeAt(0))
    expect(decoded).toEqual(bytes)
    expect(await blobBase64(new ByteBlob([]) as unknown as Blob)).toBe('')
  })
})
