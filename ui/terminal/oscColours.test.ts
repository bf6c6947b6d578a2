import { expect, test } from 'vitest';

import { applySettings, parseOscColours } from './oscColours';

const ESC = '\u001b';

test.each([
  { what: 'a background query', text: `${ESC}]11;?${ESC}\\`, query: true, values: [] },
  { what: 'a foreground query with BEL', text: `${ESC}]10;?\u0007`, query: true, values: [] },
  {
    what: 'settings, in order, with either ending',
    text: `${ESC}]11;#102030\u0007 x ${ESC}]10;rgb:ff/ff/ff${ESC}\\`,
    query: false,
    values: ['11=#102030', '10=rgb:ff/ff/ff'],
  },
  {
    what: 'other OSC numbers',
    text: `${ESC}]0;title\u0007${ESC}]12;red\u0007`,
    query: false,
    values: [],
  },
])('$what', ({ text, query, values }) => {
  const parsed = parseOscColours(text);
  expect(parsed.query).toBe(query);
  expect(parsed.settings.map((s) => `${s.code}=${s.value}`)).toEqual(values);
});

test('a query is never recorded as a colour; later settings win', () => {
  const { settings } = parseOscColours(`${ESC}]11;?\u0007${ESC}]11;#111\u0007${ESC}]11;#222\u0007`);
  expect(applySettings({ fg: '#eee' }, settings)).toEqual({ fg: '#eee', bg: '#222' });
});
