// Must stay the first import: see earlyAsk.ts.
import { early } from './earlyAsk';
import { shellAdapter } from './bridge/shellAdapter';

import('./start').then(
  ({ start }) => {
    start(early);
  },
  (error: unknown) => {
    // Without its view the page has nothing else to show: say so there and in the log.
    const message = `The window's view could not be loaded: ${String(error)}`;
    document.body.textContent = message;
    shellAdapter()
      .invoke('log_renderer', { scope: 'bootstrap', msg: message })
      .catch(() => undefined);
  },
);
