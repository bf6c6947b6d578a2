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

// What the Enter checks read: the input row (and the row above it) as the agent draws them.
test.each([
  ['› pvr run make test', 'make test'],
  ['  > PVR RUN: npm ci', 'npm ci'],
  ['• [PVR_RUN] ls -la', 'ls -la'],
  ['the reply ends\n› pvr run ls', 'ls'],
  // A message that only mentions a request is sent to the agent as written.
  ['› why does pvr run fail here?', null],
  ['› what does [PVR_RUN] mean in your answer?', null],
  ['see pvr run ls above\n› thanks', null],
])('the rows %j ask to run %j', (rows, command) => {
  expect(screenRunRequest(rows)).toBe(command);
  expect(cursorRowRunRequest(rows)).toBe(command);
});
