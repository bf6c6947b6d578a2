import { describe, expect, test } from 'vitest';

import { liveBandRows, parseStoredBands, persistedBandRows } from './highlightBands';

test.each([
  [0, 24, [0, 1]],
  [5, 24, [4, 5, 6]],
  [23, 24, [22, 23]],
  [30, 24, []],
])('live band around cursor row %i of %i', (cursor, count, rows) => {
  expect(liveBandRows(cursor, count)).toEqual(rows);
});

describe('persistedBandRows', () => {
  const rows = ['$ ls', 'a.txt', '', '$ ls', 'b.txt', 'end'];
  test.each([
    { what: 'empty texts mark nothing', bands: [{ texts: ['', '', ''] }], marked: [] },
    { what: 'a text on no row marks nothing', bands: [{ texts: ['', 'gone', ''] }], marked: [] },
    {
      what: 'a match marks the row and its neighbours',
      bands: [{ texts: ['', 'a.txt', ''] }],
      marked: [0, 1, 2],
    },
    {
      what: 'the same text twice claims two different rows',
      bands: [{ texts: ['', '$ ls', ''] }, { texts: ['', '$ ls', ''] }],
      marked: [0, 1, 2, 3, 4],
    },
  ])('$what', ({ bands, marked }) => {
    expect([...persistedBandRows(rows, bands)].sort((a, b) => a - b)).toEqual(marked);
  });
});

test('stored bands: arrays only, entries with array texts only, bad JSON throws', () => {
  expect(parseStoredBands(null)).toEqual([]);
  expect(parseStoredBands('{"texts":["a"]}')).toEqual([]);
  expect(parseStoredBands('[{"texts":["a","b","c"]},{"texts":"x"},3,null]')).toEqual([
    { texts: ['a', 'b', 'c'] },
  ]);
  expect(() => parseStoredBands('not json')).toThrow();
});
