// Raw calls to the local service from the end-to-end suites: set-up (sign-in, seeding records, moving a room on)
// and checks made beside the interface rather than through it.

/**
 * Sends one request and resolves to its answer whatever the status.
 * @param {{ baseUrl: string }} svc the running service (startService)
 * @param {string} method
 * @param {string} path
 * @param {{ token?: string | null, json?: unknown, form?: Record<string, string> }} [options] a JSON body or a form body
 * @returns {Promise<{ status: number, ok: boolean, text: string, body: any }>} body: the parsed JSON, or null
 */
export async function request(svc, method, path, { token, json, form } = {}) {
  const headers = { Accept: 'application/json' }
  if (token) headers.Authorization = `Bearer ${token}`
  let body
  if (json !== undefined) {
    headers['Content-Type'] = 'application/json'
    body = JSON.stringify(json)
  } else if (form !== undefined) {
    headers['Content-Type'] = 'application/x-www-form-urlencoded'
    body = new URLSearchParams(form).toString()
  }
  const res = await fetch(svc.baseUrl + path, { method, headers, body })
  const text = await res.text()
  let parsed = null
  try {
    parsed = text ? JSON.parse(text) : null
  } catch {
    parsed = null
  }
  return { status: res.status, ok: res.ok, text, body: parsed }
}

/**
 * Calls the service as the writer holding `token` (null: signed out); resolves to the envelope's data (the whole
 * answer when it has none), rejects with the method, path, status and answer on an HTTP error.
 */
export async function call(svc, token, method, path, body) {
  const res = await request(svc, method, path, { token, json: body })
  if (!res.ok) throw new Error(`${method} ${path} → ${res.status}: ${res.text}`)
  const json = res.body ?? {}
  return json.data ?? json
}
