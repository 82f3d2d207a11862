// Local storage keys shared by the client core. Their own module, so the boot path (router guard, session) can
// read them without loading the HTTP client.
export const STORAGE_KEYS = {
  token: 'inkden_token',
  user: 'inkden_user',
  apiBase: 'inkden_api_base',
} as const
