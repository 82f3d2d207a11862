import { describe, expect, it } from 'vitest'
import { snapshotTime, unregisteredVarName } from './scriptChecks'

describe('snapshot time', () => {
  it.each([
    ['2026-03-07 09:05:44', '3/7 09:05'],
    ['2026-12-31 23:59:59', '12/31 23:59'],
    ['2026-01-02T7:3:00', '1/2 07:03'],
    ['', ''],
    [null, ''],
    ['昨天', '昨天'],
  ])('%j reads %j', (raw, shown) => {
    expect(snapshotTime(raw)).toBe(shown)
  })
})

describe('variable named by an issue', () => {
  it.each([
    ['变量「affection.lin」未注册', 'affection.lin'],
    ['S1 门外：变量「flags.returned_ticket」未注册', 'flags.returned_ticket'],
    ['变量「」未注册', null],
    ['选项缺少跳转目标', null],
  ])('%j names %j', (message, name) => {
    expect(unregisteredVarName(message)).toBe(name)
  })
})
