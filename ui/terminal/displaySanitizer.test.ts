import { Terminal } from '@xterm/headless';
import { describe, expect, test } from 'vitest';

import {
  detectDestructiveSequences,
  DisplaySanitizer,
  ESCAPE_CARRY_LIMIT,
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
      what: 'an instruction line after blank lines goes, the blank lines stay',
      input: 'a\r\n\r\n  [PVR_INSTRUCTION] x\r\n\n• [PVR_INSTRUCTION] y\nb\r\n',
      allowed: 'a\r\n\r\n\nb\r\n',
      disallowed: 'a\r\n\r\n\nb\r\n',
    },
    {
      what: 'a marker line goes up to its CR or LF, whatever else it holds',
      input: '[PVR_INSTRUCTION] a\u2028b\r\nc\n\n[PVR_RUN] d\u2029e\n',
      allowed: 'c\n\n',
      disallowed: 'c\n\n[PVR_RUN] d\u2029e\n',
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

test('a stream cut anywhere shows what the whole stream shows', () => {
  const stream =
    `a${ESC}]11;rgb:ff/ff/ff${ESC}\\b${ESC}]10;?\u0007c${ESC}]11;#abcdef\u0007d${ESC}]10;?${ESC}\\` +
    `e${ESC}[?1;2cf${ESC}[12;40Rg${ESC}OAh${ESC}[1;31mi${ESC}]0;title\u0007j`;
  const whole = new DisplaySanitizer().sanitize(stream, true);
  expect(whole).toBe(`abcdefgh${ESC}[1;31mi${ESC}]0;title\u0007j`);
  for (let at = 1; at < stream.length; at++) {
    const sanitizer = new DisplaySanitizer();
    const shown =
      sanitizer.sanitize(stream.slice(0, at), true) + sanitizer.sanitize(stream.slice(at), true);
    expect([at, shown]).toEqual([at, whole]);
  }
});

test('a string sequence that never ends holds back a bounded amount, and loses nothing', () => {
  const sanitizer = new DisplaySanitizer();
  const chunks = [`${ESC}]0;`, ...Array<string>(20000).fill('a line of output 1234\r\n')];
  let shown = '';
  let most = 0;
  const started = performance.now();
  for (const chunk of chunks) {
    shown += sanitizer.sanitize(chunk, true);
    most = Math.max(most, sanitizer.escapeCarry.length);
  }
  expect(performance.now() - started).toBeLessThan(2000);
  expect(most).toBeLessThanOrEqual(ESCAPE_CARRY_LIMIT);
  expect(shown + sanitizer.escapeCarry).toBe(chunks.join(''));
});

test('a flood of blank lines beside a marker costs time in step with its length', () => {
  const text = `[PVR_x]${'\r\n'.repeat(200_000)}end`;
  const started = performance.now();
  expect(new DisplaySanitizer().sanitize(text, true)).toBe(text);
  expect(performance.now() - started).toBeLessThan(2000);
});

test.each([
  ['CSI c, one-character CSI', '\u009bc'],
  ['CSI > c', '\u009b>c'],
  ['CSI 6 n', '\u009b6n'],
  ['CSI ? $ p', '\u009b?2026$p'],
  ['DCS $ q ended by one-character ST', '\u0090$qm\u009c'],
  ['DCS $ q ended by the ESC of what follows', `${ESC}P$qm${ESC}[0m`],
  ['OSC 4 ended by one-character ST', '\u009d4;1;?\u009c'],
  ['OSC 11 ended by the ESC of what follows', `\u009d11;?${ESC}[0m`],
])('output shown again without a request the widget answers: %s', async (_, query) => {
  const shown = new DisplaySanitizer().sanitizeReplay(`x${query}y`, true);
  expect(shown.replace(`${ESC}[0m`, '')).toBe('xy');
  const term = new Terminal({ allowProposedApi: true });
  const answers: string[] = [];
  term.onData((data) => answers.push(data));
  await new Promise<void>((done) => {
    term.write(shown, done);
  });
  expect(answers).toEqual([]);
  term.dispose();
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
