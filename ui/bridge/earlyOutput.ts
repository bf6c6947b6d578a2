import type { ShellAdapter } from './shellAdapter';

/** What the page was sent of one terminal before the terminal view listened. */
export interface EarlyTerminal {
  internalId: string;
  /** A "terminal-reset" came: `data` is all the terminal printed since it (re)started. */
  reset: boolean;
  /** The output since the last reset (or since recording began), at most the recorder's limit. */
  data: string;
  /**
   * Output may be missing before `data`: none of the terminal's reset was seen (it started
   * before the page), or older output went past the limit. Its log has it.
   */
  missedBefore: boolean;
}

/** Terminal events the page received before its terminal view existed. */
export interface EarlyOutput {
  /** The terminals in the order they were first heard of; given once, undefined after. */
  take(): EarlyTerminal[] | undefined;
}

/** Characters kept per terminal: past this, the oldest go and the log fills in. */
export const EARLY_OUTPUT_LIMIT = 1 << 20;

/**
 * Records "terminal-data" and "terminal-reset" from the moment the page's entry runs, because
 * the terminal view is a chunk of its own, loaded while the page is already receiving output: an
 * agent started meanwhile would otherwise lose its first lines, as they were dispatched to no
 * listener. Recording stops when the view takes what was recorded, in the same task in which it
 * starts listening itself.
 */
export function recordOutputEarly(shell: ShellAdapter, limit = EARLY_OUTPUT_LIMIT): EarlyOutput {
  const terminals = new Map<string, EarlyTerminal>();
  let taken = false;
  const entry = (internalId: string): EarlyTerminal => {
    let found = terminals.get(internalId);
    if (!found) {
      found = { internalId, reset: false, data: '', missedBefore: true };
      terminals.set(internalId, found);
    }
    return found;
  };
  const idOf = (payload: unknown): string | null => {
    const id = (payload as { internalId?: unknown } | null | undefined)?.internalId;
    return typeof id === 'string' ? id : null;
  };
  const removals = [
    shell.listen('terminal-data', (payload) => {
      const id = idOf(payload);
      const data = (payload as { data?: unknown }).data;
      if (taken || id === null || typeof data !== 'string' || data === '') return;
      const terminal = entry(id);
      terminal.data += data;
      if (terminal.data.length > limit) {
        let cut = terminal.data.length - limit;
        // Never keep the low half of a surrogate pair alone.
        const first = terminal.data.charCodeAt(cut);
        if (first >= 0xdc00 && first <= 0xdfff) cut += 1;
        terminal.data = terminal.data.slice(cut);
        terminal.missedBefore = true;
      }
    }),
    shell.listen('terminal-reset', (payload) => {
      const id = idOf(payload);
      if (taken || id === null) return;
      // A reset replaces everything before it, just as it does in the view.
      terminals.set(id, { internalId: id, reset: true, data: '', missedBefore: false });
    }),
  ];
  return {
    take() {
      if (taken) return undefined;
      taken = true;
      for (const removal of removals) {
        removal.then(
          (remove) => {
            remove();
          },
          () => undefined,
        );
      }
      const recorded = Array.from(terminals.values());
      terminals.clear();
      return recorded;
    },
  };
}
