// The status bar's clock: hours and minutes, two digits each.

export const CLOCK_REFRESH_MS = 30_000

export function clockText(at: Date): string {
  const two = (n: number) => String(n).padStart(2, '0')
  return `${two(at.getHours())}:${two(at.getMinutes())}`
}
