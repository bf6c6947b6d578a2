// Must stay the first import: see earlyAsk.ts.
import { early } from './earlyAsk';

void import('./start').then(({ start }) => {
  start(early);
});
