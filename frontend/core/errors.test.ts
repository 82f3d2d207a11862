import { describe, expect, it } from 'vitest'
import { AxiosError, type AxiosResponse } from 'axios'
import {
  CANCELED_TEXT,
  CANVAS_ERROR_TEXT,
  DESKTOP_ONLY_TEXT,
  FILE_ERROR_TEXT,
  NETWORK_ERROR_TEXT,
  NO_UPDATE_KEY_TEXT,
  ResponseError,
  SIGNATURE_ERROR_TEXT,
  TIMEOUT_TEXT,
  UNKNOWN_ERROR_TEXT,
  errorMessage,
  errorText,
  responseError,
} from './errors'

function answered(status: number, data: unknown = {}): AxiosError {
  const response = { status, data, statusText: '', headers: {}, config: {} } as unknown as AxiosResponse
  return new AxiosError(`Request failed with status code ${status}`, 'ERR_BAD_RESPONSE', undefined, undefined, response)
}

// Two English words in a row (brand words alone are fine): what the writer must never read.
const ENGLISH_SENTENCE = /[A-Za-z]{2,}[\s,.:;'-]+[A-Za-z]{2,}/

describe('errorText', () => {
  it.each<[string, unknown, string]>([
    ['service message wins over the status', answered(422, { message: '书名不能为空' }), '书名不能为空'],
    ['service message on a 500', answered(500, { message: '数据库忙' }), '数据库忙'],
    ['blank service message is ignored', answered(500, { message: '  ' }), '服务暂时出错（500），请稍后再试'],
    ['500 without a message', answered(500), '服务暂时出错（500），请稍后再试'],
    ['502 without a body', answered(502, null), '服务暂时出错（502），请稍后再试'],
    ['401', answered(401), '登录已失效，请重新登录'],
    ['403', answered(403), '没有权限进行此操作'],
    ['404', answered(404), '内容不存在或已被删除'],
    ['409', answered(409), '内容已在别处修改，请刷新后再试'],
    ['413', answered(413), '内容过大，超出上传限制'],
    ['429', answered(429), '操作太频繁，请稍后再试'],
    ['other 4xx', answered(418), '请求失败（418）'],
    ['axios network error', new AxiosError('Network Error', 'ERR_NETWORK'), NETWORK_ERROR_TEXT],
    ['axios timeout', new AxiosError('timeout of 30000ms exceeded', 'ECONNABORTED'), TIMEOUT_TEXT],
    ['axios cancel', new AxiosError('canceled', 'ERR_CANCELED'), CANCELED_TEXT],
    ['fetch refused (Chromium)', new TypeError('Failed to fetch'), NETWORK_ERROR_TEXT],
    ['fetch refused (WebKit)', new TypeError('Load failed'), NETWORK_ERROR_TEXT],
    ['fetch abort', new DOMException('The operation was aborted.', 'AbortError'), CANCELED_TEXT],
    ['fetch timeout signal', new DOMException('signal timed out', 'TimeoutError'), TIMEOUT_TEXT],
    ['stream status with body message', new ResponseError('SSE HTTP 422', 422, { message: '内容太长' }), '内容太长'],
    ['stream status without a message', new ResponseError('SSE HTTP 500', 500, null), '服务暂时出错（500），请稍后再试'],
    ['stream status text alone', new Error('SSE HTTP 429'), '操作太频繁，请稍后再试'],
    ['host signature refusal', new Error('the package signature does not verify'), SIGNATURE_ERROR_TEXT],
    ['host other key', new Error('the package was signed with a different key'), SIGNATURE_ERROR_TEXT],
    ['host without a public key', new Error('updates are disabled: no update public key is configured'), NO_UPDATE_KEY_TEXT],
    [
      'host download refused',
      new Error('download failed: Failed to connect to 127.0.0.1 port 8003 after 0 ms: Couldn\'t connect to server'),
      NETWORK_ERROR_TEXT,
    ],
    ['host download timeout', new Error('download failed: Operation timed out after 30000 milliseconds'), TIMEOUT_TEXT],
    ['host manifest status', new Error('the update server answered HTTP 503'), '服务暂时出错（503），请稍后再试'],
    ['host bad manifest', new Error('the update manifest is not a JSON object'), '更新信息无法识别，请稍后再试'],
    ['host path scope', new Error('path not allowed (outside the file-system scope): /etc/x'), '不能保存到这个位置，请换一个文件夹'],
    ['host path with a Chinese name', new Error('cannot write /home/w/文稿.txt: No space left on device'), FILE_ERROR_TEXT],
    ['host without the mini-window', new Error('overlay window missing'), '窗口已关闭或不可用'],
    ['host window gone', new Error('window `overlay` has been closed'), '窗口已关闭或不可用'],
    ['host bad arguments', new Error('invalid args for fs.write_file: `data` must be base64'), '操作参数有误'],
    ['host refusal', new Error('fs.write_file not allowed for window `overlay` at inkden://app'), '此操作不被允许'],
    ['browser stand-in', new Error('updater.check is not available in the browser'), DESKTOP_ONLY_TEXT],
    ['canvas', new Error('canvas unavailable'), CANVAS_ERROR_TEXT],
    ['own Chinese message', new Error('导出失败'), '导出失败'],
    ['plain Chinese string', '流响应体为空', '流响应体为空'],
    ['unknown English', new Error('undefined is not a function'), UNKNOWN_ERROR_TEXT],
    ['empty error', new Error(''), UNKNOWN_ERROR_TEXT],
    ['null', null, UNKNOWN_ERROR_TEXT],
    ['a number', 42, UNKNOWN_ERROR_TEXT],
  ])('%s', (_name, error, expected) => {
    const text = errorText(error)
    expect(text).toBe(expected)
    expect(text).not.toMatch(ENGLISH_SENTENCE)
  })
})

describe('fallbacks', () => {
  it('a page\'s own text replaces only a failure of no known kind', () => {
    expect(errorText(new Error('undefined is not a function'), '生成失败')).toBe('生成失败')
    expect(errorText(new Error(''), '生成失败')).toBe('生成失败')
    expect(errorText(new TypeError('Failed to fetch'), '生成失败')).toBe(NETWORK_ERROR_TEXT)
    expect(errorText(answered(500, { message: '数据库忙' }), '生成失败')).toBe('数据库忙')
  })

  it('errorMessage falls back to the page\'s own text, not the library\'s', () => {
    expect(errorMessage(answered(500), '加载失败')).toBe('加载失败')
    expect(errorMessage(answered(400, { message: '参数错误' }), '加载失败')).toBe('参数错误')
  })
})

describe('responseError', () => {
  it.each<[string, Response, string, number]>([
    ['JSON body message', new Response(JSON.stringify({ message: '会话不存在' }), { status: 404 }), '会话不存在', 404],
    ['body that is not JSON', new Response('<html>oops</html>', { status: 502 }), '服务暂时出错（502），请稍后再试', 502],
    ['empty body', new Response(null, { status: 429 }), '操作太频繁，请稍后再试', 429],
  ])('%s', async (_name, res, text, status) => {
    const err = await responseError(res)
    expect(err.response.status).toBe(status)
    expect(err.message).toBe(text)
    expect(errorText(err)).toBe(text)
  })

  it('keeps a given message for diagnostics while the writer reads the service\'s', async () => {
    const err = await responseError(new Response(JSON.stringify({ message: '额度不足' }), { status: 402 }), 'SSE HTTP 402')
    expect(err.message).toBe('SSE HTTP 402')
    expect(errorText(err)).toBe('额度不足')
  })
})
