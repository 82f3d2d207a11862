// In-app links carried by notifications: `{route name}:{id}?{key}={value}&...`.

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
