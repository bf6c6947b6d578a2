import { describe, expect, test } from 'vitest';

import {
  detectDestructiveSequences,
  DisplaySanitizer,
  withoutColourSequences,
} from './displaySanitizer';

const ESC = '\u001b';

describe('DisplaySanitizer', () => {
  test('an escape sequence cut at the end of a chunk waits for the next one', () => {
    const sanitizer = new DisplaySanitizer();
    expect(sanitizer.sanitize(`red ${ESC}[3`, false)).toBe('red ');
    expect(sanitizer.escapeCarry).toBe(`${ESC}[3`);
    expect(sanitizer.sanitize('1mtext', false)).toBe(`${ESC}[31mtext`);
    expect(sanitizer.escapeCarry).toBe('');
    // text after a complete sequence is never held back, however the chunk ends
    expect(sanitizer.sanitize(`${ESC}[0mtotal=15\r\n`, false)).toBe(`${ESC}[0mtotal=15\r\n`);
    expect(sanitizer.escapeCarry).toBe('');
    // an unterminated title ending in a letter looks complete and is written whole
    expect(sanitizer.sanitize(`${ESC}]0;my title`, false)).toBe(`${ESC}]0;my title`);
  });

  test.each([
    {
      what: 'run marker lines are hidden only when run commands are allowed',
      input: 'a\n• [PVR_RUN] echo hello\nb\n',
      allowed: 'a\nb\n',
      disallowed: 'a\n• [PVR_RUN] echo hello\nb\n',
    },
    {
      what: 'instruction lines are never shown',
      input: '• [PVR_INSTRUCTION] anything\nb\n',
      allowed: 'b\n',
      disallowed: 'b\n',
    },
    {
      what: 'a marker row drawn with cursor moves is left alone',
      input: `[PVR_RUN]${ESC}[9;13Hecho${ESC}[9;18Hhello${ESC}[24;1H`,
      allowed: `[PVR_RUN]${ESC}[9;13Hecho${ESC}[9;18Hhello${ESC}[24;1H`,
      disallowed: `[PVR_RUN]${ESC}[9;13Hecho${ESC}[9;18Hhello${ESC}[24;1H`,
    },
    {
      what: 'colour queries and settings, reports and cursor keys are removed',
      input: `x${ESC}]11;?${ESC}\\${ESC}]10;#fff\u0007${ESC}[?1;2c${ESC}[12;40R${ESC}OAy`,
      allowed: 'xy',
      disallowed: 'xy',
    },
  ])('$what', ({ input, allowed, disallowed }) => {
    expect(new DisplaySanitizer().sanitize(input, true)).toBe(allowed);
    expect(new DisplaySanitizer().sanitize(input, false)).toBe(disallowed);
  });
});

test('destructive sequences are listed in their fixed order', () => {
  expect(detectDestructiveSequences(`${ESC}[?1049h${ESC}[H${ESC}[2J`)).toEqual([
    'CSI 2J',
    'CSI H',
    'ALT_SCREEN_ON',
  ]);
  expect(detectDestructiveSequences('plain')).toEqual([]);
});

test.each([
  ['both endings', `a${ESC}]10;#fff\u0007b${ESC}]11;rgb:0/0/0${ESC}\\c`],
  ['queries', `${ESC}]10;?\u0007${ESC}]11;?${ESC}\\`],
  ['other OSC numbers stay', `${ESC}]12;red\u0007${ESC}]110\u0007${ESC}]1;title\u0007`],
  ['no ending, or ESC that is not ST', `${ESC}]11;#000 and on${ESC}[0m${ESC}]10;x`],
  ['a bad start, then a good one', `${ESC}]11;${ESC}]11;#123\u0007!`],
  ['empty value', `${ESC}]10;\u0007`],
])('colour sequences, %s: removed as the pattern would remove them', (_, text) => {
  const pattern = /\u001b\](?:10|11);[^\u0007\u001b]*(?:\u0007|\u001b\\)/g;
  expect(withoutColourSequences(text)).toBe(text.replace(pattern, ''));
});
