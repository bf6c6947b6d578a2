import { expect, test } from 'vitest';

import { terminalShortcut } from './terminalShortcuts';

const key = (key: string, mods: Partial<KeyboardEvent> = {}, type = 'keydown') => ({
  type,
  key,
  ctrlKey: false,
  shiftKey: false,
  altKey: false,
  metaKey: false,
  ...mods,
});

test.each([
  ['Ctrl+Shift+C copies', key('C', { ctrlKey: true, shiftKey: true }), 'copy'],
  ['lower case as well', key('c', { ctrlKey: true, shiftKey: true }), 'copy'],
  ['Ctrl+Shift+F finds', key('F', { ctrlKey: true, shiftKey: true }), 'find'],
  ['Ctrl+C stays the interrupt', key('c', { ctrlKey: true }), null],
  ['Ctrl+Shift+V is the web view paste', key('V', { ctrlKey: true, shiftKey: true }), null],
  ['with Alt it is the program', key('C', { ctrlKey: true, shiftKey: true, altKey: true }), null],
  ['key-up does nothing', key('C', { ctrlKey: true, shiftKey: true }, 'keyup'), null],
  ['a plain letter', key('c'), null],
])('%s', (_what, event, expected) => {
  expect(terminalShortcut(event)).toBe(expected);
});
