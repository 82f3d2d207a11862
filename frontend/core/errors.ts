// The one way a failure becomes the text a writer reads: the service's own `message` when the answer carried
// one, otherwise a Chinese sentence for the kind of failure. Library and host texts ("Network Error", "Failed to
// fetch", "timeout of 30000ms exceeded", "download failed: …") are diagnostics for the console, never shown.
import axios from 'axios'

/** Shown for a request that never got an answer (service not running, connection refused or dropped). */
export const NETWORK_ERROR_TEXT = '网络连接失败，请检查本地服务是否在运行'
export const TIMEOUT_TEXT = '请求超时，请稍后再试'
export const CANCELED_TEXT = '操作已取消'
export const UNKNOWN_ERROR_TEXT = '出现未知问题，请稍后再试'
export const FILE_ERROR_TEXT = '文件读写失败，请检查保存位置和磁盘空间'
export const SIGNATURE_ERROR_TEXT = '安装包签名校验失败，已拒绝安装'
export const NO_UPDATE_KEY_TEXT = '此版本未配置更新签名公钥，无法自动更新'
export const DESKTOP_ONLY_TEXT = '此功能仅在桌面应用中可用'
export const CANVAS_ERROR_TEXT = '无法绘制图片，请稍后再试'

/** Why this copy of the application cannot update itself: no usable public key, or no desktop host at all. */
export type UpdatesDisabledReason = 'no_public_key' | 'bad_public_key' | 'browser'

const UPDATES_DISABLED_TEXT: Record<UpdatesDisabledReason, string> = {
  no_public_key: NO_UPDATE_KEY_TEXT,
  bad_public_key: '此版本的更新签名公钥无效，无法自动更新',
  browser: '自动更新仅在桌面应用中可用',
}

/** The updater's answer that no update can be offered at all (a state, not a failed check). */
export class UpdatesDisabledError extends Error {
  constructor(readonly reason: UpdatesDisabledReason) {
    super(UPDATES_DISABLED_TEXT[reason] ?? UPDATES_DISABLED_TEXT.no_public_key)
    this.name = 'UpdatesDisabledError'
  }
}

/**
 * A failed answer to a request made outside the shared client (event streams, exports). It is shaped like the
 * client's failures (`response.status`, `response.data.message`), so the same readers serve both.
 */
export class ResponseError extends Error {
  readonly response: { status: number; data: unknown }

  constructor(message: string, status: number, body?: unknown) {
    super(message)
    this.name = 'ResponseError'
    this.response = { status, data: body ?? null }
  }
}

/** Builds the failure of a direct request from its answer, reading a JSON body's `message` when there is one. */
export async function responseError(res: Response, message?: string): Promise<ResponseError> {
  let body: unknown = null
  try {
    body = await res.json()
  } catch {
    body = null
  }
  const err = new ResponseError('', res.status, body)
  err.message = message ?? serviceMessage(err) ?? statusText(res.status)
  return err
}

/** The body's `message` of a failed call, when present. */
export function serviceMessage(error: unknown): string | undefined {
  const msg = (error as { response?: { data?: { message?: unknown } } })?.response?.data?.message
  return typeof msg === 'string' && msg.trim() ? msg : undefined
}

/** The HTTP status of a failed call, when it had an answer. */
export function errorStatus(error: unknown): number | undefined {
  const status = (error as { response?: { status?: unknown } })?.response?.status
  return typeof status === 'number' ? status : undefined
}

/** What a writer is told for an answer with this status and no message of its own. */
export function statusText(status: number): string {
  switch (status) {
    case 400:
      return '请求内容有误'
    case 401:
      return '登录已失效，请重新登录'
    case 402:
      return '额度不足'
    case 403:
      return '没有权限进行此操作'
    case 404:
      return '内容不存在或已被删除'
    case 408:
      return TIMEOUT_TEXT
    case 409:
      return '内容已在别处修改，请刷新后再试'
    case 413:
      return '内容过大，超出上传限制'
    case 422:
      return '提交的内容不符合要求'
    case 429:
      return '操作太频繁，请稍后再试'
  }
  if (status >= 500) return `服务暂时出错（${status}），请稍后再试`
  return `请求失败（${status}）`
}

function messageOf(error: unknown): string {
  if (typeof error === 'string') return error
  const msg = (error as { message?: unknown })?.message
  return typeof msg === 'string' ? msg : ''
}

function nameOf(error: unknown): string {
  const name = (error as { name?: unknown })?.name
  return typeof name === 'string' ? name : ''
}

/** True for a failed request that got no HTTP answer at all (not a cancellation, not a timeout). */
export function isTransportError(error: unknown): boolean {
  if (axios.isAxiosError(error)) {
    return !error.response && error.code !== 'ERR_CANCELED' && error.code !== 'ECONNABORTED' && error.code !== 'ETIMEDOUT'
  }
  // fetch: "Failed to fetch" (Chromium), "NetworkError when attempting to fetch resource." (Firefox), "Load failed" (WebKit).
  return error instanceof TypeError && /fetch|load failed|network/i.test(error.message)
}

// Host and library texts that reach the interface in English, read by kind. Tried in order; the first match wins.
const ENGLISH_KINDS: Array<[RegExp, string | ((m: RegExpMatchArray) => string)]> = [
  [/no update public key|updates are disabled|public key is not/i, NO_UPDATE_KEY_TEXT],
  [/updates are not configured|no update endpoint/i, '此版本未配置自动更新'],
  [/signature|signed with a different key/i, SIGNATURE_ERROR_TEXT],
  [/answered HTTP (\d{3})|^(?:SSE )?HTTP (\d{3})\b/i, (m) => statusText(Number(m[1] ?? m[2]))],
  [/timed? ?out|timeout/i, TIMEOUT_TEXT],
  [
    /download failed|failed to connect|could not resolve|connection (refused|reset)|network|fetch|load failed|couldn't connect/i,
    NETWORK_ERROR_TEXT,
  ],
  [/manifest|semantic version/i, '更新信息无法识别，请稍后再试'],
  [/unknown update/i, '更新信息已失效，请重新检查更新'],
  [/too large/i, '内容过大，超出限制'],
  [/path not allowed|outside the file-system scope/i, '不能保存到这个位置，请换一个文件夹'],
  [/overlay window|window `\w+` (has been closed|not found)/i, '窗口已关闭或不可用'],
  [/not implemented by this host|is not offered by this host/i, '当前版本不支持此操作'],
  [/invalid args/i, '操作参数有误'],
  [/is not allowed|not allowed for window|outside the URL scope|^not allowed$/i, '此操作不被允许'],
  [/not available in the browser|only available in the desktop/i, DESKTOP_ONLY_TEXT],
  [/canvas|toDataURL|toBlob/i, CANVAS_ERROR_TEXT],
  [/qr ?code|qrcode/i, '二维码生成失败'],
  [/clipboard/i, '无法访问剪贴板'],
  [/cannot (write|read|replace|create)|no space|permission denied|read-only|ENOSPC|EACCES|file/i, FILE_ERROR_TEXT],
  [/restart/i, '无法重启应用，请手动重新打开'],
  [/JSON|Unexpected token|not valid|body not readable/i, '服务返回的内容无法识别'],
]

const HAN = /[\u3400-\u9fff\uf900-\ufaff]/
// Two English words in a row: a host or library sentence, even when a Chinese file name sits inside it.
const ENGLISH_WORDS = /[A-Za-z]{2,}[\s,.:;'’-]+[A-Za-z]{2,}/

/**
 * The text a writer reads for a failure: the service's `message` when the answer had one; otherwise a Chinese
 * sentence for the kind of failure (no network, timeout, cancelled, an HTTP status, file, signature, …). A
 * failure raised by the interface itself with a Chinese message keeps that message; a failure of no known kind
 * reads as `fallback` (the calling page's own text when it has one). Never empty, never English.
 */
export function errorText(error: unknown, fallback: string = UNKNOWN_ERROR_TEXT): string {
  const fromService = serviceMessage(error)
  if (fromService) return fromService
  if (axios.isAxiosError(error)) {
    if (error.code === 'ERR_CANCELED') return CANCELED_TEXT
    if (error.code === 'ECONNABORTED' || error.code === 'ETIMEDOUT') return TIMEOUT_TEXT
    if (!error.response) return NETWORK_ERROR_TEXT
  }
  const status = errorStatus(error)
  if (status !== undefined) return statusText(status)
  if (isTransportError(error)) return NETWORK_ERROR_TEXT
  const name = nameOf(error)
  if (name === 'TimeoutError') return TIMEOUT_TEXT
  if (name === 'AbortError') return CANCELED_TEXT
  const message = messageOf(error).trim()
  if (message && HAN.test(message) && !ENGLISH_WORDS.test(message)) return message
  if (!message) return fallback
  for (const [pattern, text] of ENGLISH_KINDS) {
    const m = message.match(pattern)
    if (m) return typeof text === 'string' ? text : text(m)
  }
  return fallback
}

/** Error-reading convention where the calling page fixes its own fallback: the service's `message`, else it. */
export function errorMessage(error: unknown, fallback: string): string {
  return serviceMessage(error) ?? fallback
}
