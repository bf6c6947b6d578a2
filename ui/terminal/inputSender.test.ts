import { expect, test } from 'vitest';

import { InputSender } from './inputSender';

type Pair = [string, string];

test.each<[string, Pair[], Pair[]]>([
  [
    'one terminal: joined into one send',
    [
      ['a', 'x'],
      ['a', 'y'],
      ['a', '\r'],
    ],
    [['a', 'xy\r']],
  ],
  [
    'another terminal: what was waiting goes first',
    [
      ['a', 'x'],
      ['b', 'y'],
      ['a', 'z'],
    ],
    [
      ['a', 'x'],
      ['b', 'y'],
      ['a', 'z'],
    ],
  ],
])('%s', (_, pushes, sends) => {
  const sent: Pair[] = [];
  const tasks: (() => void)[] = [];
  const sender = new InputSender(
    (id, text) => sent.push([id, text]),
    (run) => tasks.push(run),
  );
  for (const [id, text] of pushes) sender.push(id, text);
  for (const run of tasks) run();
  expect(sent).toEqual(sends);
});
