// The view and everything it needs (React among them): the entry loads this as its own chunk, so
// that the entry's early asks go out before this much larger part has even been parsed.
import { App } from './app/App';
import type { Early } from './bridge/codexApi';
import { bootstrap } from './bridge/bootstrap';
import { shellAdapter } from './bridge/shellAdapter';

export function start(early: Early): void {
  // The entry runs as soon as it has loaded, which may be before the page's body is parsed.
  if (document.readyState === 'loading') {
    document.addEventListener(
      'DOMContentLoaded',
      () => {
        start(early);
      },
      { once: true },
    );
    return;
  }
  bootstrap(App, shellAdapter(), early);
}
