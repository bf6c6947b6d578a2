import { expect, test } from 'vitest';

import { CallUrgency } from './callUrgency';

test('waiting calls are urgent for a while, and again from each new call', () => {
  const urgency = new CallUrgency(100);
  // [calls waiting, time, urgent]
  const steps: [number, number, boolean][] = [
    [0, 0, false],
    [1, 10, true], // a call began
    [1, 109, true],
    [1, 110, false], // it has waited too long to be about to be answered
    [2, 500, true], // a second call began while the first still waits
    [1, 520, true], // the second was answered; the stretch goes on from it
    [1, 600, false],
    [0, 700, false],
    [1, 710, true], // a fresh stretch
  ];
  for (const [waiting, now, urgent] of steps) {
    expect([waiting, now, urgency.urgent(waiting, now)]).toEqual([waiting, now, urgent]);
  }
});
