// Typed bridge to the desktop host. Inside the host, `window.inkdenHost.invoke` reaches the native side; in a plain
// browser a small browser implementation stands in so the interface still runs against the local service.
import { APP_VERSION } from './settings'
import { DESKTOP_ONLY_TEXT, UpdatesDisabledError, type UpdatesDisabledReason } from './errors'

export interface WindowSize {
  width: number
  height: number
}

export interface SaveFilter {
  name: string
  extensions: string[]
}

/** Every command the interface may send, with its arguments and result. */
export interface HostCommands {
  spawn_overlay: [{ roomId: number }, null]
  close_overlay: [undefined, null]
  toggle_main_window: [undefined, null]
  'app.version': [undefined, string]
  'app.name': [undefined, string]
  'app.identifier': [undefined, string]
  'window.hide': [undefined, null]
  'window.show': [undefined, null]
  'window.minimize': [undefined, null]
  'window.unminimize': [undefined, null]
  'window.set_focus': [undefined, null]
  'window.start_dragging': [undefined, null]
  'window.is_visible': [undefined, boolean]
  'window.outer_size': [undefined, WindowSize]
  'window.inner_size': [undefined, WindowSize]
  'window.set_size': [WindowSize, null]
  'window.set_always_on_top': [{ value: boolean }, null]
  'window.set_decorations': [{ value: boolean }, null]
  'window.set_resizable': [{ value: boolean }, null]
  'dialog.save': [{ defaultPath?: string; filters?: SaveFilter[] }, string | null]
  'fs.write_text_file': [{ path: string; contents: string }, null]
  'fs.write_file': [{ path: string; data: string }, null]
  'opener.open_url': [{ url: string }, null]
  'process.restart': [undefined, never]
  'updater.check': [undefined, RawUpdate | { disabled: UpdatesDisabledReason } | null]
  'updater.download_and_install': [{ rid: number; channel: number }, null]
}

/** What `updater.check` answers when an update exists. */
export interface RawUpdate {
  rid: number
  version: string
  currentVersion: string
  date: string
  body: string
  rawJson: Record<string, unknown>
}

/** Download progress of an update, in the order the host sends it. */
export type UpdateEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' }

/** An update offered by the host's updater. */
export interface Update {
  version: string
  currentVersion: string
  date: string
  body: string
  rawJson: Record<string, unknown>
  /** Resolves once the package is verified and installed (after the `Finished` event). */
  downloadAndInstall(onEvent?: (event: UpdateEvent) => void): Promise<void>
}

export type HostCommand = keyof HostCommands
type ArgsOf<C extends HostCommand> = HostCommands[C][0]
type ResultOf<C extends HostCommand> = HostCommands[C][1]

/** The raw object the host injects into its own pages. */
export interface RawHostBridge {
  invoke(command: string, args?: unknown): Promise<unknown>
}

declare global {
  interface Window {
    inkdenHost?: RawHostBridge
  }
}

/** True when the page runs inside the desktop host (its script bridge is present). */
export function isInsideHost(): boolean {
  return typeof window !== 'undefined' && !!window.inkdenHost && typeof window.inkdenHost.invoke === 'function'
}

/** Addresses the system handler may open (the host enforces the same scope). */
export function isOpenableUrl(url: string): boolean {
  return /^(mailto:|tel:|https?:\/\/)/i.test(url.trim())
}

let overlayPopup: Window | null = null

/** Stand-in used in a plain browser: window calls are no-ops, the overlay opens as a popup, links open in a tab. */
const browserImplementation: { [C in HostCommand]?: (args: ArgsOf<C>) => ResultOf<C> | Promise<ResultOf<C>> } = {
  spawn_overlay: ({ roomId }) => {
    const url = `${location.pathname}${location.search}#/overlay/${Math.trunc(Number(roomId))}`
    if (overlayPopup && !overlayPopup.closed) {
      overlayPopup.location.hash = `#/overlay/${Math.trunc(Number(roomId))}`
      overlayPopup.focus()
    } else {
      overlayPopup = window.open(url, 'inkden-overlay', 'popup,width=300,height=380,left=80,top=80')
      if (!overlayPopup) throw new Error('小窗没能打开，请允许本页弹出窗口')
    }
    return null
  },
  close_overlay: () => {
    if (overlayPopup && !overlayPopup.closed) overlayPopup.close()
    overlayPopup = null
    return null
  },
  toggle_main_window: () => null,
  'app.version': () => APP_VERSION,
  'app.name': () => 'Inkden',
  'app.identifier': () => 'com.larkpress.inkden',
  'window.hide': () => null,
  'window.show': () => null,
  'window.minimize': () => null,
  'window.unminimize': () => null,
  'window.set_focus': () => {
    window.focus()
    return null
  },
  'window.start_dragging': () => null,
  'window.is_visible': () => document.visibilityState === 'visible',
  'window.outer_size': () => ({ width: window.outerWidth, height: window.outerHeight }),
  'window.inner_size': () => ({ width: window.innerWidth, height: window.innerHeight }),
  'window.set_size': () => null,
  'window.set_always_on_top': () => null,
  'window.set_decorations': () => null,
  'window.set_resizable': () => null,
  'opener.open_url': ({ url }) => {
    if (!isOpenableUrl(url)) throw new Error('这个地址不能打开')
    const opened = window.open(url.trim(), '_blank', 'noopener,noreferrer')
    // With noopener most browsers return null even on success; only a thrown error means failure here.
    void opened
    return null
  },
}

/**
 * Sends a command to the host (or to the browser stand-in). Errors arrive as rejected promises carrying the host's
 * plain error string as an Error message.
 */
export async function invoke<C extends HostCommand>(command: C, ...args: ArgsOf<C> extends undefined ? [] : [ArgsOf<C>]): Promise<ResultOf<C>> {
  const payload = args[0]
  if (isInsideHost()) {
    try {
      return (await window.inkdenHost!.invoke(command, payload ?? {})) as ResultOf<C>
    } catch (err) {
      throw err instanceof Error ? err : new Error(String(err))
    }
  }
  const impl = browserImplementation[command] as ((a: unknown) => ResultOf<C> | Promise<ResultOf<C>>) | undefined
  if (!impl) throw new Error(DESKTOP_ONLY_TEXT)
  return impl(payload)
}

/** Named helpers over `invoke` for the common calls. */
export const host = {
  spawnOverlay: (roomId: number) => invoke('spawn_overlay', { roomId }),
  closeOverlay: () => invoke('close_overlay'),
  toggleMainWindow: () => invoke('toggle_main_window'),
  appVersion: () => invoke('app.version'),
  window: {
    hide: () => invoke('window.hide'),
    show: () => invoke('window.show'),
    minimize: () => invoke('window.minimize'),
    unminimize: () => invoke('window.unminimize'),
    setFocus: () => invoke('window.set_focus'),
    startDragging: () => invoke('window.start_dragging'),
    isVisible: () => invoke('window.is_visible'),
    outerSize: () => invoke('window.outer_size'),
    innerSize: () => invoke('window.inner_size'),
    setSize: (size: WindowSize) => invoke('window.set_size', size),
    setAlwaysOnTop: (value: boolean) => invoke('window.set_always_on_top', { value }),
    setDecorations: (value: boolean) => invoke('window.set_decorations', { value }),
    setResizable: (value: boolean) => invoke('window.set_resizable', { value }),
  },
  dialog: {
    save: (options: { defaultPath?: string; filters?: SaveFilter[] }) => invoke('dialog.save', options),
  },
  fs: {
    writeTextFile: (path: string, contents: string) => invoke('fs.write_text_file', { path, contents }),
    /** `data` is the file's bytes in base64. */
    writeFile: (path: string, data: string) => invoke('fs.write_file', { path, data }),
  },
  opener: {
    openUrl: (url: string) => invoke('opener.open_url', { url }),
  },
  process: {
    restart: () => invoke('process.restart'),
  },
}

let nextChannel = 1

/** The running application's version from the host; "" in a plain browser or when the host cannot tell. */
export async function hostVersion(): Promise<string> {
  if (!isInsideHost()) return ''
  try {
    const v = await invoke('app.version')
    return typeof v === 'string' ? v : ''
  } catch {
    return ''
  }
}

/**
 * Asks the host's updater for a newer version (never an older one); null when there is none. Rejects with
 * UpdatesDisabledError when this copy cannot update itself (no usable public key, or no host).
 */
export async function checkUpdate(): Promise<Update | null> {
  if (!isInsideHost()) throw new UpdatesDisabledError('browser')
  const raw = await invoke('updater.check')
  if (!raw) return null
  if ('disabled' in raw) throw new UpdatesDisabledError(raw.disabled)
  return {
    version: raw.version,
    currentVersion: raw.currentVersion,
    date: raw.date,
    body: raw.body,
    rawJson: raw.rawJson,
    downloadAndInstall: (onEvent) => downloadAndInstall(raw.rid, onEvent),
  }
}

async function downloadAndInstall(rid: number, onEvent?: (event: UpdateEvent) => void): Promise<void> {
  // The host sends progress as `inkden-channel` events tagged with the channel id chosen here.
  const channel = nextChannel++
  const listener = (e: Event): void => {
    const detail = (e as CustomEvent<{ id: number; message: UpdateEvent }>).detail
    if (!detail || detail.id !== channel) return
    try {
      onEvent?.(detail.message)
    } catch (err) {
      console.warn('[Updater] progress handler failed', err)
    }
  }
  window.addEventListener('inkden-channel', listener)
  try {
    await invoke('updater.download_and_install', { rid, channel })
  } finally {
    window.removeEventListener('inkden-channel', listener)
  }
}

const beforeRelaunch = new Set<() => unknown>()

/** Runs `task` (awaited) before the application restarts, e.g. to save unsaved text; returns the removal. */
export function onBeforeRelaunch(task: () => unknown): () => void {
  beforeRelaunch.add(task)
  return () => beforeRelaunch.delete(task)
}

/** Starts the application again (after an installed update), once pending saves have run. */
export async function relaunch(): Promise<void> {
  if (!isInsideHost()) throw new Error(DESKTOP_ONLY_TEXT)
  // A failed save must not keep the installed update from starting; the editors show their own failures.
  await Promise.allSettled([...beforeRelaunch].map(async (task) => task()))
  await invoke('process.restart')
}
