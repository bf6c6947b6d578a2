// The first of the page's modules to be evaluated (the entry imports it before anything else):
// the session list is asked for while React and the view are still to be evaluated, and its
// answer is there, or on its way, when the view first loads the list; terminal output that
// arrives before the terminal view listens is kept for it.
import { type Early } from './bridge/codexApi';
import { recordOutputEarly } from './bridge/earlyOutput';
import { askSessionsEarly } from './bridge/earlySessions';
import { shellAdapter } from './bridge/shellAdapter';

export const early: Early = {
  sessions: askSessionsEarly(shellAdapter()),
  output: recordOutputEarly(shellAdapter()),
};
