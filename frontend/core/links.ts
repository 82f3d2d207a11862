// In-app links carried by notifications (`{route name}:{id}?{key}={value}&...`) and external addresses opened
// from notifications and announcements.
import type { RouteLocationRaw, Router } from 'vue-router'
import { host } from './host'
import { settings } from './settings'
import { toast } from './feedback'

export interface InAppTarget {
  name: string
  params: Record<string, string>
  query: Record<string, string>
}

/**
 * Splits an in-app link into route name, optional `id` param and query. Values are taken as they stand (no
 * decoding); a key without "=" gets the empty value.
 */
export function parseInAppLink(link: string): InAppTarget {
  const q = link.indexOf('?')
  const target = q >= 0 ? link.slice(0, q) : link
  const queryText = q >= 0 ? link.slice(q + 1) : ''
  const colon = target.indexOf(':')
  const name = colon >= 0 ? target.slice(0, colon) : target
  const params: Record<string, string> = {}
  if (colon >= 0) params.id = target.slice(colon + 1)
  const query: Record<string, string> = {}
  if (queryText) {
    for (const pair of queryText.split('&')) {
      if (!pair) continue
      const eq = pair.indexOf('=')
      if (eq >= 0) query[pair.slice(0, eq)] = pair.slice(eq + 1)
      else query[pair] = ''
    }
  }
  return { name, params, query }
}

/**
 * The named route an in-app link opens, or null when the interface has no route of that name (or the link lacks a
 * parameter the route requires). The link's id is passed as the route's own first parameter, so
 * "practiceTopic:42" fills `topicId`; a route without parameters ignores it.
 */
export function resolveInAppLink(router: Router, link: string): RouteLocationRaw | null {
  const target = parseInAppLink(link.trim())
  if (!target.name) return null
  const record = router.getRoutes().find((r) => r.name === target.name)
  if (!record) return null
  const paramNames = Array.from(record.path.matchAll(/:([A-Za-z_][A-Za-z0-9_]*)/g), (m) => m[1])
  const params: Record<string, string> = {}
  if (target.params.id && paramNames.length > 0) params[paramNames[0]] = target.params.id
  const location = { name: target.name, params, query: target.query }
  try {
    router.resolve(location)
  } catch {
    return null
  }
  return location
}

/** True when the address starts with http:// or https:// in any letter case. */
export function isWebAddress(address: string): boolean {
  return /^https?:\/\//i.test(address.trim())
}

/** The public web origin the development addresses are rewritten to, without a trailing slash. */
function publicWebOrigin(): string {
  try {
    return new URL(settings.web_url).origin
  } catch {
    return ''
  }
}

/**
 * Trims the address, puts "https://" in front when it has no http(s) scheme, and moves development addresses (the
 * local-test host name, or 127.0.0.1 with or without a port) onto the public web origin. Only those exact hosts
 * are rewritten: "127.0.0.1.evil.example" stays as it is.
 */
export function normaliseExternalAddress(
  address: string,
  options: { webOrigin?: string; localTestHost?: string } = {},
): string {
  let url = address.trim()
  if (!isWebAddress(url)) url = `https://${url}`
  const origin = options.webOrigin ?? publicWebOrigin()
  const testHost = (options.localTestHost ?? settings.local_test_host ?? '').toLowerCase()
  const m = /^(https?:\/\/)([^/?#]*)/i.exec(url)
  if (!m || !origin) return url
  const host = m[2].replace(/:\d*$/, '').toLowerCase()
  if (host === '127.0.0.1' || (testHost !== '' && host === testHost)) return origin + url.slice(m[0].length)
  return url
}

/**
 * Opens an address with the system's default handler. When the platform refuses, the address goes to the
 * clipboard ("已复制链接，可粘贴到浏览器打开"); when that fails too, the writer is told where to go by hand.
 */
export async function openExternal(address: string): Promise<void> {
  const url = normaliseExternalAddress(address)
  try {
    await host.opener.openUrl(url)
    return
  } catch (error) {
    console.warn('[links] opener failed', error)
  }
  try {
    if (!navigator.clipboard?.writeText) throw new Error('clipboard unavailable')
    await navigator.clipboard.writeText(url)
    toast.success('已复制链接，可粘贴到浏览器打开')
  } catch {
    toast.warning(`无法打开链接，请手动访问：${url}`)
  }
}
