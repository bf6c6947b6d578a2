import type { ShellAdapter } from './shellAdapter';

/** The session list asked for before the page's view exists, handed to the view's first load. */
export interface EarlySessions {
  /**
   * The newest list the page has had since the early ask: its answer, or a "sessions-updated"
   * payload that arrived after the answer. Given once; undefined on every later call, when the
   * caller asks the backend itself.
   */
  take(): Promise<unknown> | undefined;
}

/**
 * Asks for the session list at once. The page's entry does this before React and the view are
 * evaluated, so the answer travels while they load instead of after the first render. Until the
 * list is taken, updates are followed here: a list that changed in the meantime is not lost to
 * a view that was not listening yet.
 */
export function askSessionsEarly(shell: ShellAdapter): EarlySessions {
  let answered = false;
  let taken = false;
  let newest: unknown;
  const removal = shell.listen('sessions-updated', (payload) => {
    // An update that came before the answer is already in it.
    if (answered && !taken) newest = payload;
  });
  const answer = shell.invoke('load_sessions', {}).then((result) => {
    answered = true;
    newest = result;
    return result;
  });
  // Whoever takes the list sees a failure; an early ask nobody took fails quietly.
  answer.catch(() => undefined);
  const stopFollowing = () => {
    removal.then(
      (remove) => {
        remove();
      },
      () => undefined,
    );
  };
  return {
    take() {
      if (taken) return undefined;
      taken = true;
      stopFollowing();
      // The taker listens from now on; an answer still on its way is the newest list.
      return answered ? Promise.resolve(newest) : answer;
    },
  };
}
