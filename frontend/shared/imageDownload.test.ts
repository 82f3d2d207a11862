import { describe, expect, it } from 'vitest'
import { imageDownloadName } from './imageDownload'

describe('download names', () => {
  const now = 1_700_000_000_123
  it.each<[string, string | null, string, string | null, string]>([
    ['slashes and colons', 'a/b\\c:d*e?f"g<h>i|j', 'http://x/m/1.png', 'anime', 'a_b_c_d_e_f_g_h_i_j-anime-1700000000.png'],
    ['40 code points', '𠀀'.repeat(45), 'http://x/1.webp', null, `${'𠀀'.repeat(40)}-1700000000.webp`],
    ['jpeg becomes jpg', '林远', 'http://x/a.jpeg', 'turnaround', '林远-turnaround-1700000000.jpg'],
    ['query ignored', '林远', 'http://x/a.gif?v=1.png', null, '林远-1700000000.gif'],
    ['no extension', null, 'http://x/image', null, 'image-1700000000.png'],
  ])('%s', (_, name, url, tag, want) => expect(imageDownloadName(name, url, tag, now)).toBe(want))
})
