import { expect, test } from 'vitest';

import { loggableKeyName, mapFallbackKey } from './keyTable';

test.each([
  [{ key: 'c', ctrlKey: true, metaKey: false }, '\u0003'],
  [{ key: 'D', ctrlKey: true, metaKey: false }, '\u0004'],
  [{ key: 'u', ctrlKey: true, metaKey: false }, '\u0015'],
  [{ key: 'a', ctrlKey: true, metaKey: false }, '\u0001'],
  [{ key: 'e', ctrlKey: true, metaKey: false }, '\u0005'],
  [{ key: 'x', ctrlKey: true, metaKey: false }, null],
  [{ key: 'c', ctrlKey: false, metaKey: true }, null],
  [{ key: 'Enter', ctrlKey: false, metaKey: false }, '\r'],
  [{ key: 'Backspace', ctrlKey: false, metaKey: false }, '\u007f'],
  [{ key: 'Tab', ctrlKey: false, metaKey: false }, '\t'],
  [{ key: 'ArrowLeft', ctrlKey: false, metaKey: false }, '\u001b[D'],
  [{ key: 'é', ctrlKey: false, metaKey: false }, 'é'],
  [{ key: 'क्ष', ctrlKey: false, metaKey: false }, 'क्ष'],
  [{ key: '😀', ctrlKey: false, metaKey: false }, '😀'],
  [{ key: 'Dead', ctrlKey: false, metaKey: false }, null],
  [{ key: 'Unidentified', ctrlKey: false, metaKey: false }, null],
  [{ key: 'Escape', ctrlKey: false, metaKey: false }, null],
  [{ key: 'F5', ctrlKey: false, metaKey: false }, null],
])('key %o sends %j', (press, sent) => {
  expect(mapFallbackKey(press)).toBe(sent);
});

test('only named keys are logged, never typed characters', () => {
  expect(loggableKeyName('Enter')).toBe('Enter');
  expect(loggableKeyName('a')).toBeUndefined();
  expect(loggableKeyName('é')).toBeUndefined();
  for (const typed of ['😀', 'क्ष', 'e\u0301']) expect(loggableKeyName(typed)).toBeUndefined();
  expect(loggableKeyName('F12')).toBe('F12');
});
