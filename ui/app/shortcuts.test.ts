import { expect, test } from 'vitest';

import { windowShortcut } from './shortcuts';

const press = (key: string, mods: Partial<KeyboardEvent> = {}, code = '') => ({
  key,
  code,
  ctrlKey: false,
  shiftKey: false,
  altKey: false,
  metaKey: false,
  ...mods,
});

test.each([
  ['Ctrl+Shift+N', press('N', { ctrlKey: true, shiftKey: true }), { type: 'newSession' }],
  ['Ctrl+PageDown', press('PageDown', { ctrlKey: true }), { type: 'nextTab' }],
  ['Ctrl+PageUp', press('PageUp', { ctrlKey: true }), { type: 'previousTab' }],
  ['Ctrl+Shift+W', press('W', { ctrlKey: true, shiftKey: true }), { type: 'closeTab' }],
  ['Alt+1', press('1', { altKey: true }, 'Digit1'), { type: 'selectSession', index: 0 }],
  // A layout where Alt and a digit type another character still selects by the key's place.
  ['Alt+9 as ç', press('ç', { altKey: true }, 'Digit9'), { type: 'selectSession', index: 8 }],
  ['F1', press('F1'), { type: 'help' }],
  ['Ctrl+Shift+Q', press('Q', { ctrlKey: true, shiftKey: true }), { type: 'quit' }],
  // The terminal's program keeps these.
  ['Ctrl+N', press('n', { ctrlKey: true }), null],
  ['Ctrl+W', press('w', { ctrlKey: true }), null],
  ['Alt+0', press('0', { altKey: true }, 'Digit0'), null],
  ['Ctrl+Alt+1', press('1', { altKey: true, ctrlKey: true }, 'Digit1'), null],
  ['Shift+PageDown', press('PageDown', { shiftKey: true }), null],
  ['Ctrl+Shift+F1', press('F1', { ctrlKey: true, shiftKey: true }), null],
  ['Ctrl+Shift+C is the terminal copy', press('C', { ctrlKey: true, shiftKey: true }), null],
])('%s', (_keys, event, expected) => {
  expect(windowShortcut(event, 'linux')).toEqual(expected);
});
