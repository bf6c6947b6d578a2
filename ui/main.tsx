// Must stay the first import: see earlyAsk.ts.
import { early } from './earlyAsk';
import { App } from './app/App';
import { bootstrap } from './bridge/bootstrap';
import { shellAdapter } from './bridge/shellAdapter';

bootstrap(App, shellAdapter(), early);
