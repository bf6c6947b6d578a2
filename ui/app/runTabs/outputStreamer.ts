import type { ContextMap, TerminalDataPayload, UiSession } from '../../bridge/types';
import type { TabEntry } from '../tabs/tabs';
import {
  appendCapped,
  buildRunOutputMessage,
  cleanRunOutput,
  DEFAULT_INTERVAL_MS,
  isBlank,
  STREAM_LOG_THROTTLE_MS,
} from './runOutput';

export interface StreamerDeps {
  /** The session list as it is at the moment of the call. */
  sessionsById: () => Map<string, UiSession>;
  /** The tab list as it is at the moment of the call, in strip order. */
  tabs: () => TabEntry[];
  send: (ownerId: string, text: string) => void;
  log: (msg: string, ctx: ContextMap) => void;
  now?: () => number;
}

export interface RunOutputStreamer {
  /** Takes one "terminal-data" payload; output of anything but an owned run tab is ignored. */
  handleData: (payload: TerminalDataPayload) => void;
  /** Cancels pending flushes; nothing more is sent. */
  dispose: () => void;
}

/**
 * Collects run-tab output per tab and types it into the owning agent at the owner's interval:
 * at most one pending flush per owner, covering all of its run tabs. Runs on the page's one
 * script thread; each flush reads sessions and tabs as they are when it fires.
 */
export function createRunOutputStreamer(deps: StreamerDeps): RunOutputStreamer {
  const now = deps.now ?? Date.now;
  const buffers = new Map<string, string>();
  const timers = new Map<string, ReturnType<typeof setTimeout>>();
  const lastLogged = new Map<string, number>();

  const streamingOwner = (ownerId: string): UiSession | undefined => {
    const owner = deps.sessionsById().get(ownerId);
    return owner?.streamRunOutput ? owner : undefined;
  };

  const flush = (ownerId: string, interval: number) => {
    timers.delete(ownerId);
    const tabs = deps.tabs();
    // A closed tab's output is never streamed: drop its buffer.
    for (const ptyId of buffers.keys()) {
      if (!tabs.some((tab) => tab.ptyId === ptyId)) buffers.delete(ptyId);
    }
    const owner = streamingOwner(ownerId);
    if (!owner) return;
    const owned = tabs.filter(
      (tab) => tab.type === 'run' && tab.ownerSessionId === ownerId && tab.ptyId,
    );
    const built = buildRunOutputMessage(
      owned.map((tab) => ({
        ptyId: tab.ptyId ?? '',
        command: tab.command || tab.title,
        buffer: buffers.get(tab.ptyId ?? '') ?? '',
      })),
      owner.streamErrorsOnly,
    );
    if (!built) return;
    for (const ptyId of built.sent) buffers.set(ptyId, '');
    deps.send(ownerId, built.message);
    const at = now();
    if (at - (lastLogged.get(ownerId) ?? -Infinity) > STREAM_LOG_THROTTLE_MS) {
      lastLogged.set(ownerId, at);
      deps.log('Streamed run output', {
        ownerId,
        tabs: built.blocks,
        bytes: built.message.length,
        errorsOnly: owner.streamErrorsOnly,
        interval,
      });
    }
  };

  const handleData = ({ internalId, data }: TerminalDataPayload) => {
    const tab = deps.tabs().find((entry) => entry.ptyId === internalId);
    if (tab?.type !== 'run') return;
    deps.log('Run tab output received', {
      taskId: internalId,
      bytes: typeof data === 'string' ? data.length : 0,
      ownerSessionId: tab.ownerSessionId ?? null,
    });
    const ownerId = tab.ownerSessionId;
    if (!ownerId || typeof data !== 'string') return;
    const owner = streamingOwner(ownerId);
    if (!owner) return;
    const cleaned = cleanRunOutput(data);
    if (isBlank(cleaned)) return;
    buffers.set(internalId, appendCapped(buffers.get(internalId) ?? '', cleaned));
    if (timers.has(ownerId)) return;
    const interval = owner.streamIntervalMs || DEFAULT_INTERVAL_MS;
    timers.set(
      ownerId,
      setTimeout(() => {
        flush(ownerId, interval);
      }, interval),
    );
  };

  return {
    handleData,
    dispose: () => {
      timers.forEach(clearTimeout);
      timers.clear();
    },
  };
}
