import { act } from '@testing-library/react';
import { createCodexApi } from '../bridge/codexApi';
import type { ShellAdapter } from '../bridge/shellAdapter';

type Handler = (args: Record<string, unknown>) => unknown;

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

/**
 * Stands in for the window shell: records every command, answers from per-command handlers
 * (a successful CommandResponse by default) and delivers events on demand.
 */
export class FakeShell implements ShellAdapter {
  calls: Call[] = [];
  handlers = new Map<string, Handler>();
  listeners = new Map<string, Set<(payload: unknown) => void>>();
  picked: string | string[] | null = null;
  pickTitles: string[] = [];
  /** Absent unless a test sets it: logs then come through "get_session_log" like the rest. */
  readSessionLog?: (internalId: string, maxBytes?: number) => Promise<string>;
  /** Absent unless a test sets it: no clipboard, as under a shell without one. */
  writeClipboard?: (text: string, primary?: boolean) => Promise<boolean>;
  /** Absent unless a test sets it: no call counts as waiting. */
  callsWaiting?: () => number;

  constructor(handlers: Record<string, Handler> = {}) {
    this.handlers.set('load_sessions', () => ({ sessions: [] }));
    for (const [cmd, handler] of Object.entries(handlers)) this.handlers.set(cmd, handler);
  }

  on(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args });
    const handler = this.handlers.get(cmd);
    try {
      return Promise.resolve(handler ? handler(args) : { ok: true, error: null });
    } catch (error) {
      return Promise.reject(error instanceof Error ? error : new Error(String(error)));
    }
  }

  listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    set.add(handler);
    return Promise.resolve(() => {
      this.listeners.get(event)?.delete(handler);
    });
  }

  pickFolder(options: { title: string }): Promise<string | string[] | null> {
    this.pickTitles.push(options.title);
    return Promise.resolve(this.picked);
  }

  emit(event: string, payload: unknown): void {
    act(() => {
      this.listeners.get(event)?.forEach((handler) => {
        handler(payload);
      });
    });
  }

  /** Commands other than renderer-log lines, which the view sends on almost every change. */
  commands(): Call[] {
    return this.calls.filter((call) => !isRendererLog(call.cmd));
  }

  /** Every renderer-log entry sent, single or in batches, in order. */
  rendererEntries(): Record<string, unknown>[] {
    return this.calls.flatMap((call) => {
      if (call.cmd === 'log_renderer') return [call.args];
      if (call.cmd === 'log_renderer_batch') return call.args.entries as Record<string, unknown>[];
      return [];
    });
  }

  callsOf(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
  }
}

export function isRendererLog(cmd: string): boolean {
  return cmd === 'log_renderer' || cmd === 'log_renderer_batch';
}

/** Installs a bridge over the fake as the page's `codexApi`, as the bootstrap does. */
export function installFakeShell(shell: FakeShell, platform: 'darwin' | 'linux' = 'linux') {
  window.codexApi = createCodexApi(shell);
  window.codexEnv = { platform, versions: {} };
  return shell;
}

export function backendSession(id: string, overrides: Record<string, unknown> = {}) {
  return {
    internal_id: id,
    codex_id: `guid-${id}`,
    label: `Session ${id}`,
    created_at: '2026-01-01T10:00:00+00:00',
    last_used_at: '2026-01-01T10:00:00+00:00',
    working_dir: `/work/${id}`,
    mode: 'normal',
    auto_bootstrap: true,
    search_enabled: false,
    auto_run_tabs: false,
    run_tabs_instructed: false,
    stream_run_output: false,
    stream_interval_ms: 4000,
    stream_errors_only: false,
    ...overrides,
  };
}
