import { describe, expect, test } from 'vitest';

import {
  cursorRowRunRequest,
  feedTypedLine,
  screenRunRequest,
  typedRunRequest,
} from './typedInput';

describe('feedTypedLine', () => {
  test.each([
    { what: 'characters build the line', start: '', input: 'ls', line: 'ls', done: [] },
    {
      what: 'Enter completes it',
      start: 'pvr run l',
      input: 's\r',
      line: '',
      done: ['pvr run ls'],
    },
    {
      what: 'DEL and backspace remove one character',
      start: 'abc',
      input: '\u007f\bd',
      line: 'ad',
      done: [],
    },
    {
      what: 'an arrow key adds its sequence without ESC',
      start: 'a',
      input: '\u001b[A',
      line: 'a[A',
      done: [],
    },
    { what: 'empty lines are not reported', start: '', input: '\r\nx\ny', line: 'y', done: ['x'] },
    { what: 'backspace on nothing does nothing', start: '', input: '\u007f', line: '', done: [] },
  ])('$what', ({ start, input, line, done }) => {
    expect(feedTypedLine(start, input)).toEqual({ typedLine: line, lines: done });
  });
});

test.each([
  ['pvr run ls -la', 'ls -la'],
  ['  PVR RUN:make  ', 'make'],
  ['pvr:run npm test', 'npm test'],
  ['[pvr_run]', ''],
  ['[PVR_RUN]   echo hi', 'echo hi'],
  ['pvr run', null],
  ['echo pvr run ls', null],
])('typedRunRequest(%j) is %j', (line, command) => {
  expect(typedRunRequest(line)).toBe(command);
});

test('screen and cursor-row matchers prefer their own form first', () => {
  const rows = 'pvr run make\n[PVR_RUN] ls';
  expect(screenRunRequest(rows)).toBe('make');
  expect(cursorRowRunRequest(rows)).toBe('ls');
  expect(screenRunRequest('nothing here')).toBeNull();
});
