import { describe, expect, it } from 'vitest'
import { DEFAULT_REVENUE_CONFIG, type RevenueConfig } from '@/api/books'
import { estimateRevenue, formatRevenue } from './catalogue'

describe('estimateRevenue', () => {
  const flat: RevenueConfig = { ...DEFAULT_REVENUE_CONFIG, mode: 'flat' }
  const mixed: RevenueConfig = { ...DEFAULT_REVENUE_CONFIG, mode: 'mixed', mixed_flat_words: 200000 }

  it.each([
    ['default config (share), 100,000 characters', DEFAULT_REVENUE_CONFIG, 100000, '¥ 90000.00'],
    ['flat, 100,000 characters', flat, 100000, '¥ 5000.00'],
    ['mixed with a buy-out larger than the text equals flat', mixed, 100000, '¥ 5000.00'],
    ['mixed splits at the buy-out', { ...mixed, mixed_flat_words: 50000 }, 100000, '¥ 47500.00'],
    ['mixed with a negative buy-out is all share', { ...mixed, mixed_flat_words: -10 }, 100000, '¥ 90000.00'],
    ['negative count', DEFAULT_REVENUE_CONFIG, -500, '¥ 0.00'],
    ['non-numeric count', DEFAULT_REVENUE_CONFIG, 'abc', '¥ 0.00'],
    ['count given as text', flat, '2000', '¥ 100.00'],
    ['unknown mode', { ...DEFAULT_REVENUE_CONFIG, mode: 'other' }, 100000, '¥ 0.00'],
  ])('%s', (_name, config, characters, shown) => {
    expect(formatRevenue(estimateRevenue(config, characters))).toBe(shown)
  })

  it('treats missing or empty config values as 0', () => {
    const partial = { mode: 'share', share_price_per_kword: 0.05, share_avg_subs: '' } as unknown as RevenueConfig
    expect(estimateRevenue(partial, 100000)).toBe(0)
    expect(estimateRevenue({ mode: 'mixed', flat_price_per_kword: 50 }, 3000)).toBe(0)
  })
})
