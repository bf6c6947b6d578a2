/**
 * The one place that knows how the page reaches the window shell: the object the shell installs
 * as `window.__PAVORA__` before any page script runs. Everything else goes through `ShellAdapter`,
 * so tests hand the bridge a fake and never touch the global.
 */
export interface ShellAdapter {
  /** Resolves with the command's JSON result; rejects with the shell's error text. */
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  /** Resolves with the remover once the listener is registered. */
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  /** One folder path, a list of them, or null when cancelled. */
  pickFolder(options: { title: string }): Promise<string | string[] | null>;
  /**
   * A session's log as text, at most its last `maxBytes` when given; rejects with the shell's
   * error text. Optional: callers without it read the log through "get_session_log".
   */
  readSessionLog?(internalId: string, maxBytes?: number): Promise<string>;
  /**
   * The desktop's clipboard, or with `primary` the X primary selection. Optional: a shell
   * without them leaves copying to the web view's own clipboard.
   */
  writeClipboard?(text: string, primary?: boolean): Promise<boolean>;
  readClipboard?(primary?: boolean): Promise<string | null>;
  /** How many calls made through the shell wait for their answer. Optional: 0 without it. */
  callsWaiting?(): number;
}

interface PavoraShell extends ShellAdapter {
  readSessionLog(internalId: string, maxBytes?: number): Promise<string>;
  __dispatch(batch: [string, unknown][]): void;
}

declare global {
  interface Window {
    __PAVORA__?: PavoraShell;
  }
}

function shell(): PavoraShell {
  const found = window.__PAVORA__;
  if (!found) {
    throw new Error('Pavora shell is not available');
  }
  return found;
}

// A missing shell shows up as a rejected call rather than a crash at start-up, so the page still
// renders (and reports the failure) when it is opened outside the window shell.
function withShell<T>(run: (found: PavoraShell) => Promise<T>): Promise<T> {
  try {
    return run(shell());
  } catch (error) {
    return Promise.reject(error instanceof Error ? error : new Error(String(error)));
  }
}

/** Looks the shell object up on every call, so the adapter may be built before the shell exists. */
export function shellAdapter(): ShellAdapter {
  return {
    invoke: (cmd, args) => withShell((found) => found.invoke(cmd, args)),
    listen: (event, handler) => withShell((found) => found.listen(event, handler)),
    pickFolder: (options) => withShell((found) => found.pickFolder(options)),
    readSessionLog: (internalId, maxBytes) =>
      withShell((found) => found.readSessionLog(internalId, maxBytes)),
    writeClipboard: (text, primary) =>
      withShell((found) =>
        found.writeClipboard ? found.writeClipboard(text, primary) : Promise.resolve(false),
      ),
    readClipboard: (primary) =>
      withShell((found) =>
        found.readClipboard ? found.readClipboard(primary) : Promise.resolve(null),
      ),
    callsWaiting: () => window.__PAVORA__?.callsWaiting?.() ?? 0,
  };
}
