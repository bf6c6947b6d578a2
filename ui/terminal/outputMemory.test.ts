import { describe, expect, test } from 'vitest';

import {
  appendCapped,
  cutWrite,
  loggedPrefix,
  OUTPUT_MEMORY_LIMIT,
  OutputTail,
  tailFromLineStart,
  TerminalStates,
} from './outputMemory';

describe('tailFromLineStart', () => {
  test.each([
    { what: 'short text stays whole', text: 'ab\ncd', limit: 10, tail: 'ab\ncd' },
    {
      what: 'cut inside a line: from the next line',
      text: 'line one\nline two\nend',
      limit: 10,
      tail: 'end',
    },
    {
      what: 'cut right at a line start keeps that line',
      text: 'aaaa\nbbbb',
      limit: 4,
      tail: 'bbbb',
    },
    {
      what: 'no line start: cut, keeping surrogate pairs whole',
      text: 'x😀😀',
      limit: 3,
      tail: '😀',
    },
  ])('$what', ({ text, limit, tail }) => {
    expect(tailFromLineStart(text, limit)).toBe(tail);
  });
});

test('a terminal keeps at most the last 8 MiB of output, from a line start', () => {
  const states = new TerminalStates();
  const line = `${'x'.repeat(1023)}\n`;
  const block = line.repeat(1024); // 1 MiB
  for (let i = 0; i < 20; i++) states.appendRaw('local-1', block);
  states.appendRaw('local-1', 'last words');
  const kept = states.get('local-1').rawOutput;
  expect(kept.length).toBeLessThanOrEqual(OUTPUT_MEMORY_LIMIT);
  expect(kept.length).toBeGreaterThan(OUTPUT_MEMORY_LIMIT / 2);
  expect(kept.startsWith('x'.repeat(1023))).toBe(true);
  expect(kept.endsWith('\nlast words')).toBe(true);

  states.appendHeld('local-1', block.repeat(9));
  expect(states.get('local-1').heldOutput.length).toBeLessThanOrEqual(OUTPUT_MEMORY_LIMIT);
  states.setRaw('local-2', block.repeat(9));
  expect(states.get('local-2').rawOutput.length).toBeLessThanOrEqual(OUTPUT_MEMORY_LIMIT);
  expect(states.get('local-3').rawOutput).toBe('');
});

test('kept as pieces, the tail is exactly what appending and cutting the whole text gives', () => {
  // Lines, a piece with no line end, line ends at piece edges, surrogate pairs at the cut.
  const pieces = ['ab\ncd', 'ef', '\n', 'ghij\nk', '😀😀😀😀', 'lm\n', 'nopqrstu', '\nv', 'w😀x\n'];
  for (const limit of [4, 6, 7, 9, 12]) {
    const tail = new OutputTail(limit);
    let whole = '';
    for (let round = 0; round < 3; round++) {
      for (const piece of pieces) {
        tail.append(piece);
        whole = appendCapped(whole, piece, limit);
        expect(tail.length).toBe(whole.length);
      }
      expect(tail.text()).toBe(whole);
    }
  }
});

test.each([
  ['fits', 'abcdef', 10, ['abcdef', '']],
  ['cut at the bound', 'abcdef', 4, ['abcd', 'ef']],
  ['never between the halves of a pair', 'ab\u{1F600}cd', 3, ['ab', '\u{1F600}cd']],
  ['a pair at the very front is kept whole', '\u{1F600}cd', 1, ['\u{1F600}', 'cd']],
  ['never to nothing', 'abc', 0, ['a', 'bc']],
])('cutWrite: %s', (_name, text, max, expected) => {
  expect(cutWrite(text, max)).toEqual(expected);
});

test('taken from the front in pieces, the text comes out whole and in order', () => {
  const pieces = ['ab\ncd', 'e😀', '😀fg', 'h', 'ijklmnop'];
  for (const max of [1, 2, 3, 5, 100]) {
    const tail = new OutputTail(1000);
    for (const piece of pieces) tail.append(piece);
    const out: string[] = [];
    while (tail.length > 0) {
      const before = tail.length;
      const taken = tail.takeFront(max);
      expect(taken.length).toBeGreaterThan(0);
      // At most `max`, but a pair is never split: one piece of a single pair is its two halves.
      expect(taken.length).toBeLessThanOrEqual(Math.max(max, 2));
      expect(/[\ud800-\udbff]$/.test(taken)).toBe(false);
      expect(tail.length).toBe(before - taken.length);
      out.push(taken);
    }
    expect(out.join('')).toBe(pieces.join(''));
  }
});

test('appending below the limit keeps everything', () => {
  expect(appendCapped('a\n', 'b', 10)).toBe('a\nb');
});

describe('loggedPrefix: how much held output a log read already holds', () => {
  test.each([
    { what: 'nothing held', log: 'old\n', held: '', known: 0, logged: 0 },
    { what: 'read before any new output', log: 'old\n', held: 'new\n', known: 0, logged: 0 },
    { what: 'read after all of it', log: 'old\nnew\n', held: 'new\n', known: 0, logged: 4 },
    { what: 'read in the middle', log: 'old\nne', held: 'new\nmore', known: 0, logged: 2 },
    {
      what: 'what arrived before the request is logged even when the tail does not show it',
      log: 'rotated',
      held: 'abc',
      known: 2,
      logged: 2,
    },
    {
      what: 'a repeated line: the longest prefix the log ends with',
      log: 'x\nx\nx\n',
      held: 'x\nx\ny\n',
      known: 0,
      logged: 4,
    },
    {
      what: 'a log tail that matches the held start counts as logged',
      log: 'ab',
      held: 'bcd',
      known: 0,
      logged: 1,
    },
  ])('$what', ({ log, held, known, logged }) => {
    expect(loggedPrefix(log, held, known)).toBe(logged);
  });
});
