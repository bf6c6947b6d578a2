import { describe, expect, it } from 'vitest';
import {
  appendCapped,
  buildRunOutputMessage,
  cleanRunOutput,
  errorLines,
  MESSAGE_CAP,
} from './runOutput';

describe('cleaning a terminal chunk', () => {
  it.each([
    ['colour codes', '\x1b[1;31mred\x1b[0m text', 'red text'],
    ['cursor and private modes', '\x1b[?25l\x1b[2Kline\x1b[?25h', 'line'],
    ['a title ended by BEL', '\x1b]0;my title\x07after', 'after'],
    ['a title ended by ESC \\', '\x1b]2;title\x1b\\after', 'after'],
    ['carriage returns', 'one\r\ntwo\r', 'one\ntwo'],
    ['non-ASCII characters', 'caf\u00e9 \u2713 ok\u{1f600}', 'caf  ok'],
    ['other control characters, keeping tabs', 'a\tb\x07c\x00d', 'a\tbcd'],
  ])('removes %s', (_name, chunk, expected) => {
    expect(cleanRunOutput(chunk)).toBe(expected);
  });
});

describe('buffers and excerpts', () => {
  it('keeps the last 8000 characters of a buffer', () => {
    const buffer = appendCapped('a'.repeat(7000), 'b'.repeat(2000));
    expect(buffer).toHaveLength(8000);
    expect(buffer.startsWith('a'.repeat(6000) + 'b')).toBe(true);
  });

  it('sends the last 1800 characters of a long buffer behind a truncation mark', () => {
    const output = `${'x'.repeat(8200)}${'y'.repeat(1800)}`;
    const built = buildRunOutputMessage(
      [{ ptyId: 't1', command: 'make', buffer: appendCapped('', output) }],
      false,
    );
    expect(built?.message).toBe(`[PVR_RUN_OUTPUT] make\n…(truncated)\n${'y'.repeat(1800)}\n`);
  });

  it('keeps only error lines, in any letter case', () => {
    const text = 'compiling\nERROR: no such file\nok\nTest Failed\nexit code 2\nPanic at x\ndone';
    expect(errorLines(text)).toBe('ERROR: no such file\nTest Failed\nexit code 2\nPanic at x');
  });
});

describe('building the message', () => {
  it('puts two tabs with output into one message, blocks apart by an empty line', () => {
    const built = buildRunOutputMessage(
      [
        { ptyId: 't1', command: 'echo a', buffer: 'a\n' },
        { ptyId: 't2', command: 'echo b', buffer: '  \n' },
        { ptyId: 't3', command: 'echo c', buffer: 'c\n' },
      ],
      false,
    );
    expect(built).toEqual({
      message: '[PVR_RUN_OUTPUT] echo a\na\n\n\n[PVR_RUN_OUTPUT] echo c\nc\n\n',
      blocks: 2,
      sent: ['t1', 't3'],
    });
  });

  it('with errors only, skips a quiet tab and leaves it out of the emptied buffers', () => {
    const built = buildRunOutputMessage(
      [
        { ptyId: 'quiet', command: 'ls', buffer: 'file\n' },
        { ptyId: 'loud', command: 'make', buffer: 'cc x.c\nerror: x\n' },
      ],
      true,
    );
    expect(built).toEqual({
      message: '[PVR_RUN_OUTPUT] make\nerror: x\n',
      blocks: 1,
      sent: ['loud'],
    });
    expect(
      buildRunOutputMessage([{ ptyId: 'quiet', command: 'ls', buffer: 'file\n' }], true),
    ).toBeNull();
  });

  it('cuts a message past 4000 characters to its last 4000, unmarked', () => {
    const tabs = ['a', 'b', 'c'].map((c) => ({ ptyId: c, command: c, buffer: c.repeat(1800) }));
    const built = buildRunOutputMessage(tabs, false);
    expect(built?.message).toHaveLength(MESSAGE_CAP);
    expect(built?.message.endsWith(`${'c'.repeat(1800)}\n`)).toBe(true);
    expect(built?.blocks).toBe(3);
  });
});
