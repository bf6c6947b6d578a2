import { describe, expect, test } from 'vitest';

import {
  cleanCommand,
  extractRunMarkers,
  isPlainLine,
  MARKER_CARRY_LIMIT,
  releaseMarkerCarry,
} from './runMarkers';

const ESC = '\u001b';

// Feeds chunks one after the other, as the output path does with one terminal's carry.
function feed(chunks: string[]) {
  let carry = '';
  let cleaned = '';
  const commands: string[] = [];
  for (const chunk of chunks) {
    const scan = extractRunMarkers(carry, chunk);
    carry = scan.carry;
    cleaned += scan.cleaned;
    commands.push(...scan.commands);
  }
  return { cleaned, commands, carry };
}

describe('extractRunMarkers', () => {
  test.each([
    {
      what: 'a bulleted marker line is taken and hidden',
      chunks: ['before\r\n• [PVR_RUN] echo hello\r\nafter\r\n'],
      cleaned: 'before\r\nafter\r\n',
      commands: ['echo hello'],
    },
    {
      what: 'a marker mid-line in lower case hides the whole line',
      chunks: ['please run [pvr_run] make\nnext\n'],
      cleaned: 'next\n',
      commands: ['make'],
    },
    {
      what: 'an instruction line is hidden and gives nothing',
      chunks: ['› [PVR_INSTRUCTION] do this\nok\n'],
      cleaned: 'ok\n',
      commands: [],
    },
    {
      what: 'a marker alone on its line is shown',
      chunks: ['[PVR_RUN]\n'],
      cleaned: '[PVR_RUN]\n',
      commands: [],
    },
    {
      what: 'the marker at the end of one chunk, its command in the next',
      chunks: ['x\n[PVR_RUN]', ' echo hello\n'],
      cleaned: 'x\n',
      commands: ['echo hello'],
    },
    {
      what: 'a command cut by a chunk boundary is taken whole',
      chunks: ['[PVR_RUN] echo hel', 'lo\nrest'],
      cleaned: 'rest',
      commands: ['echo hello'],
    },
    {
      what: 'the marker itself cut by a chunk boundary',
      chunks: ['ok [PV', 'R_RUN] ls\n'],
      cleaned: '',
      commands: ['ls'],
    },
    {
      what: 'colours inside a marker line do not stop it',
      chunks: [`${ESC}[2m• ${ESC}[22m[PVR_RUN] echo ${ESC}[1mhi${ESC}[0m\r\n`],
      cleaned: '',
      commands: [`echo ${ESC}[1mhi${ESC}[0m`],
    },
    {
      what: 'a row drawn with cursor addressing is shown unchanged and gives nothing',
      chunks: [`${ESC}[9;1H• [PVR_RUN]${ESC}[9;13Hecho${ESC}[9;18Hhello${ESC}[18;1H \r\n`],
      cleaned: `${ESC}[9;1H• [PVR_RUN]${ESC}[9;13Hecho${ESC}[9;18Hhello${ESC}[18;1H \r\n`,
      commands: [],
    },
    {
      what: 'a carried piece released at once when a cursor move shows up',
      chunks: ['[PVR_RUN]', `${ESC}[9;13Hecho${ESC}[9;18Hhello`],
      cleaned: `[PVR_RUN]${ESC}[9;13Hecho${ESC}[9;18Hhello`,
      commands: [],
    },
    {
      what: 'a marker line redrawn with a carriage return gives only the command it ends with',
      chunks: ['[PVR_RUN] git clean -fdx\r[PVR_RUN] git clean -fdx --dry-run\r\nnext\r\n'],
      cleaned: 'next\r\n',
      commands: ['git clean -fdx --dry-run'],
    },
    {
      what: 'a redraw that comes in the next chunk replaces the line before it',
      chunks: ['[PVR_RUN] rm -rf build\r', '[PVR_RUN] rm -rf build/tmp\r\n'],
      cleaned: '',
      commands: ['rm -rf build/tmp'],
    },
    {
      what: 'a shorter redraw that leaves the longer line showing through gives nothing',
      chunks: ['[PVR_RUN] echo one two\r[PVR_RUN] ls\r\n'],
      cleaned: '[PVR_RUN] echo one two\r[PVR_RUN] ls\r\n',
      commands: [],
    },
    {
      what: 'a marker line overwritten by other text gives nothing and is shown',
      chunks: ['[PVR_RUN] make all\rWorking on it.....\r\n'],
      cleaned: '[PVR_RUN] make all\rWorking on it.....\r\n',
      commands: [],
    },
    {
      what: 'a colour change after a carriage return leaves the line as it is',
      chunks: [`[PVR_RUN] ls -la\r${ESC}[0m\r\n`],
      cleaned: '',
      commands: ['ls -la'],
    },
    {
      what: 'a line end cut between its carriage return and its line feed',
      chunks: ['[PVR_RUN] ls\r', '\nnext\n'],
      cleaned: 'next\n',
      commands: ['ls'],
    },
    {
      what: 'a progress line redrawn with carriage returns stays as it is',
      chunks: ['[PVR_RUN] npm ci\n 10%\r 55%\r100%\r\n'],
      cleaned: ' 10%\r 55%\r100%\r\n',
      commands: ['npm ci'],
    },
    {
      what: 'ordinary text at the end of a chunk is not held back',
      chunks: ['prompt [1/3] $ '],
      cleaned: 'prompt [1/3] $ ',
      commands: [],
    },
  ])('$what', ({ chunks, cleaned, commands }) => {
    const result = feed(chunks);
    expect(result.cleaned).toBe(cleaned);
    expect(result.commands).toEqual(commands);
    expect(result.carry).toBe('');
  });

  test('an unfinished marker line waits, and is taken as it is when released', () => {
    const scan = extractRunMarkers('', 'out\n[PVR_RUN] echo hel');
    expect(scan).toEqual({ cleaned: 'out\n', commands: [], carry: '[PVR_RUN] echo hel' });
    expect(releaseMarkerCarry(scan.carry)).toEqual({ cleaned: '', commands: ['echo hel'] });
    // a piece that only looked like the start of a marker comes back as text
    expect(releaseMarkerCarry('see [PV')).toEqual({ cleaned: 'see [PV', commands: [] });
  });

  test('a marker line with colours given as sub-parameters gives a command without ESC', () => {
    const { commands } = feed([`• [PVR_RUN] echo ${ESC}[4:3mhi${ESC}[58:5:1m${ESC}[0m\r\n`]);
    expect(commands.map(cleanCommand)).toEqual(['echo hi']);
  });

  test('a marker line longer than the carry limit is taken without waiting', () => {
    const long = `[PVR_RUN] echo ${'x'.repeat(MARKER_CARRY_LIMIT)}`;
    const scan = extractRunMarkers('', long);
    expect(scan.carry).toBe('');
    expect(scan.commands).toEqual([long.slice('[PVR_RUN] '.length)]);
  });
});

test.each([
  ['plain words', 'hello world', true],
  ['colours only', `${ESC}[1;31mred${ESC}[0m`, true],
  ['cursor position', `a${ESC}[3;4Hb`, false],
  ['erase line', `a${ESC}[K`, false],
  ['save cursor', `a${ESC}7b`, false],
  ['backspace', 'a\bb', false],
])('isPlainLine: %s', (_what, text, plain) => {
  expect(isPlainLine(text)).toBe(plain);
});

test.each([
  ['', ''],
  ['  ls -la  ', 'ls -la'],
  [`${ESC}[1mmake${ESC}[0m test`, 'make test'],
  [`${ESC}]0;title${ESC}\\npm test${ESC}OA`, 'npm test'],
  [`${ESC}]2;t\u0007go`, 'go'],
  [`echo ${ESC}[4:3mhi${ESC}[38:2::255:0:0m there${ESC}[0m`, 'echo hi there'],
])('cleanCommand(%j) is %j', (input, cleaned) => {
  expect(cleanCommand(input)).toBe(cleaned);
});
