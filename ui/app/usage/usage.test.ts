import { describe, expect, it } from 'vitest';
import {
  contextLevel,
  contextNews,
  costText,
  estimateCost,
  limitNews,
  limitsText,
  parseRateLimits,
  parseSessionUsage,
  resetsText,
  shortCount,
  sumTotals,
  usageFrom,
  windowLabel,
  type RateLimits,
  type SessionUsage,
  type TokenCounts,
} from './usage';
import {
  moveStoredPrices,
  pricesFromFields,
  pricesFromSetting,
  readStoredPrices,
  settingFromPrices,
  STORED_PRICES_KEY,
  type PricesSetting,
} from './usagePrices';

const counts = (total: number, input = total, cachedInput = 0, output = 0): TokenCounts => ({
  input,
  cachedInput,
  output,
  reasoningOutput: 0,
  total,
});

function usage(id: string, left: number | null, total = 1000): SessionUsage {
  return {
    internalId: id,
    model: 'gpt-x',
    total: counts(total),
    lastTurn: counts(total),
    contextWindow: 10000,
    contextLeftPercent: left,
    time: '',
  };
}

function limits(primary: number | null, secondary: number | null): RateLimits {
  const w = (usedPercent: number | null, windowMinutes: number) =>
    usedPercent === null ? null : { usedPercent, windowMinutes, resetsAt: null };
  return { primary: w(primary, 300), secondary: w(secondary, 10080), time: '' };
}

describe('usage payloads', () => {
  it('reads the events and the command result, dropping what is malformed', () => {
    const payload = {
      internalId: 's1',
      model: 'gpt-x',
      total: { input: 36000, cachedInput: 16000, output: 1800, reasoningOutput: 600, total: 37800 },
      lastTurn: null,
      contextWindow: 258400,
      contextLeftPercent: 90,
      time: 't',
    };
    expect(parseSessionUsage(payload)?.total?.total).toBe(37800);
    expect(parseSessionUsage({ ...payload, total: { total: 'many' } })?.total?.total).toBe(0);
    expect(parseSessionUsage({ ...payload, internalId: 7 })).toBeNull();
    expect(parseSessionUsage({ ...payload, contextLeftPercent: 'x' })?.contextLeftPercent).toBe(
      null,
    );
    expect(parseRateLimits({ primary: null, secondary: null, time: 't' })).toBeNull();
    expect(
      parseRateLimits({ primary: { usedPercent: 14.5, windowMinutes: 300 }, secondary: 3 }),
    ).toEqual({
      primary: { usedPercent: 14.5, windowMinutes: 300, resetsAt: null },
      secondary: null,
      time: '',
    });
    const loaded = usageFrom({ sessions: [payload, { nope: 1 }], rateLimits: null });
    expect([...loaded.sessions.keys()]).toEqual(['s1']);
    expect(loaded.limits).toBeNull();
    expect(usageFrom('garbage').sessions.size).toBe(0);
  });
});

describe('usage figures', () => {
  it.each([
    [0, '0'],
    [950, '950'],
    [1000, '1k'],
    [37800, '37.8k'],
    [37899, '37.8k'],
    [1_250_000, '1.2M'],
  ])('shortCount(%d) is %s', (n, text) => {
    expect(shortCount(n)).toBe(text);
  });

  it('levels the context meter at 25% and 10% left', () => {
    expect([100, 25, 24, 10, 9, 0].map(contextLevel)).toEqual([
      'ok',
      'ok',
      'low',
      'low',
      'critical',
      'critical',
    ]);
  });

  it('names the plan windows and writes the limits line', () => {
    expect([300, 10080, 1440, 4320, 90, null].map(windowLabel)).toEqual([
      '5 h',
      'week',
      'day',
      '3 d',
      '90 min',
      'limit',
    ]);
    expect(limitsText(limits(14.4, 41))).toBe('5 h: 14% · week: 41%');
    expect(limitsText(limits(null, 41))).toBe('week: 41%');
    expect(limitsText(null)).toBeNull();
    const withReset = {
      ...limits(14, null),
      primary: { usedPercent: 14, windowMinutes: 300, resetsAt: '2026-12-16T05:46:40+00:00' },
    };
    expect(resetsText(withReset, 'en-GB')).toMatch(/^5 h resets 16 Dec 2026/);
    expect(resetsText(limits(1, 2))).toBe(
      '5 h: reset time not reported\nweek: reset time not reported',
    );
  });

  it('sums totals and estimates cost with cached input at its own price', () => {
    const sum = sumTotals([
      { total: counts(3_000_000, 2_000_000, 1_000_000, 1_000_000) },
      { total: null },
    ]);
    expect(sum.total).toBe(3_000_000);
    const prices = { input: 1.25, cachedInput: 0.125, output: 10 };
    // 1M uncached input, 1M cached input, 1M output.
    expect(estimateCost(sum, prices)).toBeCloseTo(1.25 + 0.125 + 10);
    expect(estimateCost(sum, null)).toBeNull();
    expect(costText(11.375)).toBe('≈ 11.38');
    expect(costText(0.001)).toBe('≈ <0.01');
    expect(costText(null)).toBeNull();
  });
});

describe('usage notifications', () => {
  it('tells once when known context falls under 10% left', () => {
    expect(contextNews(usage('s', 12), usage('s', 9), 'Fix')).toEqual({
      title: 'Fix: context almost full',
      body: '9% of the context window left.',
    });
    expect(contextNews(usage('s', 9), usage('s', 5), 'Fix')).toBeNull();
    expect(contextNews(undefined, usage('s', 5), 'Fix')).toBeNull();
    expect(contextNews(usage('s', null), usage('s', 5), 'Fix')).toBeNull();
    expect(contextNews(usage('s', 50), usage('s', 10), 'Fix')).toBeNull();
  });

  it('tells once when a known plan limit passes 90% used', () => {
    expect(limitNews(limits(80, 50), limits(91, 50))?.body).toBe('5 h: 91% used');
    expect(limitNews(limits(80, 89), limits(95, 92))?.body).toBe('5 h: 95% used · week: 92% used');
    expect(limitNews(limits(91, 50), limits(95, 50))).toBeNull();
    expect(limitNews(limits(80, 50), limits(90, 50))).toBeNull();
    expect(limitNews(null, limits(95, 50))).toBeNull();
  });
});

describe('token prices', () => {
  it('reads what the fields, the setting and the storage hold, refusing what is not a price', () => {
    expect(pricesFromFields({ input: '1.25', cachedInput: '0.125', output: ' 10 ' })).toEqual({
      prices: { input: 1.25, cachedInput: 0.125, output: 10 },
    });
    expect(pricesFromFields({ input: '', cachedInput: ' ', output: '' })).toEqual({
      prices: null,
    });
    expect(pricesFromFields({ input: '1', cachedInput: '', output: '2' })).toBeNull();
    expect(pricesFromFields({ input: '-1', cachedInput: '0', output: '2' })).toBeNull();
    expect(pricesFromFields({ input: 'abc', cachedInput: '0', output: '2' })).toBeNull();

    const prices = { input: 1, cachedInput: 0.5, output: 2 };
    expect(pricesFromSetting(settingFromPrices(prices))).toEqual(prices);
    expect(settingFromPrices(null)).toEqual({});
    for (const setting of [
      {},
      null,
      [],
      { input: 1, output: 2 },
      { input: -1, cached_input: 0, output: 1 },
    ]) {
      expect(pricesFromSetting(setting)).toBeNull();
    }
    localStorage.setItem(STORED_PRICES_KEY, JSON.stringify(prices));
    expect(readStoredPrices(localStorage)).toEqual(prices);
    for (const text of ['{"input":1}', 'not json']) {
      localStorage.setItem(STORED_PRICES_KEY, text);
      expect(readStoredPrices(localStorage)).toBeNull();
    }
    localStorage.clear();
  });

  const earlier = { input: 1, cachedInput: 0.5, output: 2 };
  const inSettings = { input: 3, cachedInput: 0, output: 9 };
  it.each([
    {
      what: 'prices kept in the page move into settings that have none',
      stored: JSON.stringify(earlier),
      settings: null,
      saves: true,
      expected: earlier,
      saved: [settingFromPrices(earlier)],
      kept: false,
    },
    {
      what: 'prices already in the settings win and the page forgets its copy',
      stored: JSON.stringify(earlier),
      settings: inSettings,
      saves: true,
      expected: inSettings,
      saved: [],
      kept: false,
    },
    {
      what: 'a copy that failed to save stays for the next start, in use meanwhile',
      stored: JSON.stringify(earlier),
      settings: null,
      saves: false,
      expected: earlier,
      saved: [settingFromPrices(earlier)],
      kept: true,
    },
    {
      what: 'an unreadable copy is forgotten without a save',
      stored: '{"input":',
      settings: null,
      saves: true,
      expected: null,
      saved: [],
      kept: false,
    },
    {
      what: 'without a copy the settings stand',
      stored: null,
      settings: inSettings,
      saves: true,
      expected: inSettings,
      saved: [],
      kept: false,
    },
  ])('moving stored prices: $what', async ({ stored, settings, saves, expected, saved, kept }) => {
    localStorage.clear();
    if (stored !== null) localStorage.setItem(STORED_PRICES_KEY, stored);
    const calls: PricesSetting[] = [];
    const result = await moveStoredPrices(localStorage, settings, (setting) => {
      calls.push(setting);
      return Promise.resolve(saves);
    });
    expect(result).toEqual(expected);
    expect(calls).toEqual(saved);
    expect(localStorage.getItem(STORED_PRICES_KEY) !== null).toBe(kept);
    localStorage.clear();
  });
});
