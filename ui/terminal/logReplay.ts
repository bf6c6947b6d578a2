import { loggedPrefix, OUTPUT_MEMORY_LIMIT } from './outputMemory';
import type { RunRequests } from './runRequests';
import type { TerminalLook } from './terminalLook';
import {
  errorText,
  refreshAll,
  renderedRows,
  rowDiagnostics,
  viewLog,
  type Timer,
  type ViewContext,
} from './viewContext';

/** What the replay needs from the view's core. */
export interface ReplayCore {
  setOverlay(show: boolean, reason: string, id?: string | null): void;
  fitTerminal(): void;
  fitAndScroll(): Promise<void>;
  refreshPtyStatus(atMount?: boolean): Promise<void>;
  shownChanged(): void;
}

/** RIS: the terminal's own full reset, as a program would send it. */
const FULL_RESET = '\u001bc';

/** The log tail asked for: the widget keeps 1000 lines, so more would only cost time. */
export const LOG_TAIL_BYTES = OUTPUT_MEMORY_LIMIT;

interface LoadSessionsAnswer {
  sessions?: unknown;
}

function newestSessionId(result: LoadSessionsAnswer | undefined): string | null {
  const list = Array.isArray(result?.sessions) ? (result.sessions as unknown[]) : [];
  let best: { id: string; at: number } | null = null;
  for (const entry of list) {
    if (typeof entry !== 'object' || entry === null) continue;
    const { internalId, createdAt } = entry as { internalId?: unknown; createdAt?: unknown };
    if (typeof internalId !== 'string') continue;
    const parsed = typeof createdAt === 'string' ? Date.parse(createdAt) : NaN;
    const at = Number.isNaN(parsed) ? -Infinity : parsed;
    if (best === null || at > best.at) best = { id: internalId, at };
  }
  return best?.id ?? null;
}

function since(time: number, now: number): number {
  return now - time;
}

/** Refilling the widget: from memory, from the output log, and from output held meanwhile. */
export class LogReplay {
  private completionTimer: Timer | null = null;
  private readonly timers = new Set<Timer>();

  constructor(
    private readonly ctx: ViewContext,
    private readonly core: ReplayCore,
    private readonly look: TerminalLook,
    private readonly runs: RunRequests,
  ) {}

  /** A timer that is cancelled when the view goes away. */
  later(ms: number, run: () => void): Timer {
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      if (!this.ctx.disposed) run();
    }, ms);
    this.timers.add(timer);
    return timer;
  }

  dispose(): void {
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
    if (this.completionTimer !== null) clearTimeout(this.completionTimer);
  }

  private endLoading(): void {
    this.ctx.loading = false;
    this.ctx.suppressInput = false;
    this.ctx.suppressInputSince = 0;
    this.ctx.holdOutput = false;
  }

  private afterFrame(run: () => void): void {
    requestAnimationFrame(() => {
      if (!this.ctx.disposed) run();
    });
  }

  private repaint(): void {
    this.ctx.term.scrollToBottom();
    refreshAll(this.ctx.term);
  }

  initialLoad(id: string): void {
    const state = this.ctx.states.get(id);
    const sinceOutput = since(state.lastOutputAt, Date.now());
    if (sinceOutput < 1500) {
      viewLog.renderer('Initial log load skipped (live output)', { sessionId: id, sinceOutput });
      return;
    }
    if (state.ptyActive && !state.missedOutput) {
      viewLog.renderer('Initial log load skipped (pty active)', { sessionId: id });
      return;
    }
    void this.loadSessionLog(id, true);
  }

  async coldStartFallback(): Promise<void> {
    // A terminal already shown is what the user looks at; the fallback is for an empty view.
    if (this.ctx.states.anyOutput() || this.ctx.shownId !== null) return;
    try {
      const load = window.codexApi?.loadSessions;
      const result = load ? await load() : undefined;
      const id = newestSessionId(result);
      if (id !== null && !this.ctx.disposed) {
        this.ctx.shownId = id;
        this.core.shownChanged();
        this.ctx.states.get(id).needsReload = false;
        await this.loadSessionLog(id, true);
        viewLog.info('Cold-start fallback loaded session', { sessionId: id });
        viewLog.renderer('Cold-start fallback loaded session', { sessionId: id });
      } else {
        viewLog.warn('Cold-start fallback: no sessions found');
        viewLog.renderer('Cold-start fallback: no sessions found');
      }
    } catch (error) {
      viewLog.warn('Cold-start fallback failed', { err: errorText(error) });
      viewLog.renderer('Cold-start fallback failed', { err: errorText(error) });
    }
  }

  async loadSessionLog(id: string | null, showOverlay = false): Promise<void> {
    const getLog = window.codexApi?.getSessionLog;
    if (!id || this.ctx.disposed || !getLog) return;
    const { ctx } = this;
    const state = ctx.states.get(id);
    this.runs.disarm(id);
    if (state.ptyActive && !state.missedOutput) {
      state.needsReload = false;
      this.core.setOverlay(false, 'skip-pty-active', id);
      viewLog.renderer('Skipped log load (pty active)', { sessionId: id });
      return;
    }
    if (state.loadInFlight) {
      viewLog.renderer('Skipped log load (in flight)', { sessionId: id });
      this.endLoading();
      this.core.setOverlay(false, 'skip-in-flight', id);
      return;
    }
    state.loadInFlight = true;
    const now = Date.now();
    const sinceReset = since(state.resetAt, now);
    const sinceInput = since(ctx.lastUserInputAt, now);
    const sinceOutput = since(state.lastOutputAt, now);
    if (sinceReset < 1500 && sinceInput < 1500) {
      viewLog.renderer('Skipped log load due to live reset', {
        sessionId: id,
        sinceReset,
        sinceInput,
      });
      state.loadInFlight = false;
      this.endLoading();
      this.core.setOverlay(false, 'skip-live-reset', id);
      return;
    }
    // Live output keeps a shown screen current, except one that lacks what came before the page.
    if (sinceOutput < 1200 && !state.missedOutput) {
      viewLog.renderer('Skipped log load due to live output', { sessionId: id, sinceOutput });
      state.loadInFlight = false;
      this.endLoading();
      this.core.setOverlay(false, 'skip-live-output', id);
      return;
    }
    ctx.highlightBands = this.look.loadHighlightBands(id);
    viewLog.renderer('loadSessionLog', { sessionId: id, fullReload: true, showOverlay });
    if (showOverlay && !state.hydrated) this.core.setOverlay(true, 'load-start', id);
    ctx.loading = true;
    ctx.suppressInput = true;
    ctx.suppressInputSince = Date.now();
    ctx.holdOutput = true;
    if (this.completionTimer !== null) clearTimeout(this.completionTimer);
    this.completionTimer = null;
    let empty = false;
    // The fetch is the only wait the user sees: what follows is the widget catching up.
    let fetching = showOverlay;
    const endFetch = () => {
      if (!fetching) return;
      fetching = false;
      if (!ctx.disposed && ctx.shownId === id) this.core.setOverlay(false, 'log-fetched', id);
    };
    try {
      const heldBefore = state.heldOutput.length;
      const result = (await getLog(id, LOG_TAIL_BYTES)) as { data?: unknown } | undefined;
      endFetch();
      if (ctx.disposed) return;
      const text = typeof result?.data === 'string' ? result.data : '';
      empty = text === '';
      // Output held meanwhile may already be in the log: keep only what comes after it, so a
      // resumed agent's first lines are not shown twice.
      state.heldOutput = state.heldOutput.slice(loggedPrefix(text, state.heldOutput, heldBefore));
      ctx.states.setRaw(id, text + state.heldOutput);
      // The user may have moved to another terminal while the log was on its way: the widget
      // is that terminal's now.
      if (ctx.shownId === id) this.showLog(id, text);
      await this.core.fitAndScroll();
      this.afterFrame(() => {
        this.repaint();
      });
      this.later(150, () => {
        this.repaint();
      });
      ctx.term.focus();
      viewLog.info('Loaded log for session', { sessionId: id, bytes: text.length, mode: 'full' });
      viewLog.renderer('Loaded log', { sessionId: id, bytes: text.length, mode: 'full' });
      state.hydrated = true;
      state.missedOutput = false;
    } finally {
      endFetch();
      state.loadInFlight = false;
      // Nothing was written, so there is nothing to settle: held output goes out at once.
      this.scheduleCompletion(id, empty ? 0 : 1600);
    }
  }

  private showLog(id: string, text: string): void {
    const { ctx } = this;
    viewLog.renderer('Reset before full log load', { sessionId: id, bytes: text.length });
    ctx.writer.discard();
    ctx.term.reset();
    this.look.applyDefaultTheme(id);
    const shown = ctx.sanitizer.sanitizeReplay(text, ctx.props().allowRunCommand);
    // The widget may still be parsing output it was given before (a terminal shown from its
    // first output, then loaded): a full reset in its own write order clears that as well.
    ctx.writer.push(`${FULL_RESET}${shown}`);
    if (shown !== '') {
      this.look.handleOscColours(shown, id);
      this.look.applyDefaultTheme(id);
    }
  }

  private scheduleCompletion(id: string, delay: number): void {
    if (this.ctx.disposed) return;
    const timer = this.later(delay, () => {
      if (this.completionTimer === timer) this.completionTimer = null;
      this.endLoading();
      this.core.setOverlay(false, 'load-complete', id);
      this.flushHeldOutput(id, 'load-complete');
    });
    this.completionTimer = timer;
  }

  flushHeldOutput(id: string | null, reason: string): void {
    if (!id) return;
    const state = this.ctx.states.get(id);
    if (state.heldOutput === '') return;
    const held = state.heldOutput;
    state.heldOutput = '';
    const shown = this.ctx.sanitizer.sanitize(held, this.ctx.props().allowRunCommand);
    viewLog.renderer('Flushing buffered output', {
      sessionId: id,
      bytes: held.length,
      sanitizedBytes: shown.length,
      reason,
    });
    this.ctx.writer.push(shown, () => {
      this.look.handleOscColours(shown, id);
      this.look.applyDefaultTheme(id);
      this.look.updateHighlights();
      this.repaint();
      viewLog.renderer('Post-flush diagnostics', {
        sessionId: id,
        ...rowDiagnostics(this.ctx.term),
        viewportChildren: renderedRows(this.ctx.term)?.children.length ?? -1,
      });
    });
  }

  forceReplayIfBlank(id: string | null): void {
    const { ctx } = this;
    if (!id || !ctx.term.element || Date.now() - ctx.lastWindowResizeAt > 1500) return;
    const rows = renderedRows(ctx.term);
    if (!rows) return;
    for (const row of Array.from(rows.children)) {
      if (row.textContent.trim() !== '') return;
    }
    const raw = ctx.states.get(id).rawOutput;
    if (raw === '') return;
    viewLog.renderer('forceReplayIfBlank', { sessionId: id, chars: raw.length });
    ctx.writer.push(ctx.sanitizer.sanitizeReplay(raw, ctx.props().allowRunCommand));
    this.look.handleOscColours(raw, id);
    ctx.term.scrollToBottom();
    this.look.updateHighlights();
  }

  /** Shows the terminal `next`: from memory when it can, else from its log. */
  switchTo(next: string | null): void {
    const { ctx } = this;
    // Already being filled from its log (a terminal adopted from its first output): starting
    // over would blank the screen the load has just written.
    if (next !== null && next === ctx.shownId && ctx.states.get(next).loadInFlight) {
      viewLog.renderer('Switch to the terminal being loaded', { sessionId: next });
      return;
    }
    const left = ctx.shownId;
    ctx.shownId = next;
    this.endLoading();
    if (left !== null && left !== next) this.runs.dropCarry(left);
    if (next) this.runs.disarm(next);
    this.core.setOverlay(false, 'session-switch-clear', next);
    if (!ctx.opened || !next) return;
    void this.core.refreshPtyStatus();
    const state = ctx.states.get(next);
    for (const timer of [state.switchReloadTimer, state.resetReloadTimer]) {
      if (timer !== null) clearTimeout(timer);
    }
    state.switchReloadTimer = null;
    state.resetReloadTimer = null;
    ctx.sanitizer.escapeCarry = '';
    ctx.holdOutput = true;
    ctx.writer.discard();
    ctx.term.reset();
    ctx.term.clear();
    const startedHere = ctx.props().startedHere;
    if (startedHere) state.hydrated = true;
    // Loading holds output back until the log is in; the overlay itself only shows while a log
    // is being fetched (the load shows it), so a terminal without a log to fetch never waits.
    if (!state.hydrated) ctx.loading = true;
    const live = state.ptyActive;
    const buffered = state.rawTail.length > 0;
    const missed = state.missedOutput;
    if (live && buffered && !missed) {
      state.needsReload = false;
      this.repaintFromMemory(next, 'session-switch-pty-buffer');
      this.core.setOverlay(false, 'session-switch-pty-loaded', next);
    } else if (state.needsReload || !buffered || missed) {
      state.needsReload = false;
      if (Date.now() - state.resetAt > 1200) {
        const showOverlay = !state.hydrated;
        if (buffered || missed) {
          void this.loadSessionLog(next, showOverlay);
        } else if (live || startedHere) {
          viewLog.renderer('Skip log replay on active PTY', { sessionId: next });
          this.later(150, () => {
            ctx.holdOutput = false;
            this.flushHeldOutput(next, 'session-switch-pty');
          });
        } else if (state.hydrated) {
          state.switchReloadTimer = this.later(900, () => {
            state.switchReloadTimer = null;
            if (Date.now() - state.lastOutputAt >= 800) void this.loadSessionLog(next, showOverlay);
          });
        } else {
          // Never shown since the page loaded and silent: its log is all there is to show. Ask
          // now, before a resume the selection starts makes it live; what the resumed agent
          // prints meanwhile is held and shown after the log.
          void this.loadSessionLog(next, showOverlay);
        }
      }
    } else {
      this.repaintFromMemory(next, 'session-switch-buffer');
      this.core.setOverlay(false, 'session-switch-loaded', next);
    }
    ctx.highlightBands = this.look.loadHighlightBands(next);
    viewLog.info('Switched terminal to session', { sessionId: next });
    ctx.term.focus();
    void this.core.fitAndScroll();
    this.look.updateHighlights();
    this.later(200, () => {
      ctx.holdOutput = false;
      this.flushHeldOutput(next, 'session-switch-release');
    });
  }

  private repaintFromMemory(id: string, flushReason: string): void {
    const { ctx } = this;
    const raw = ctx.states.get(id).rawOutput;
    ctx.writer.push(ctx.sanitizer.sanitizeReplay(raw, ctx.props().allowRunCommand), () => {
      ctx.holdOutput = false;
      this.flushHeldOutput(id, flushReason);
    });
    void this.core.fitAndScroll();
  }

  /** After a reset of a terminal that was shown filled: reload its log unless it is live. */
  scheduleResetReload(id: string): void {
    const state = this.ctx.states.get(id);
    state.resetReloadTimer = this.later(900, () => {
      state.resetReloadTimer = null;
      if (Date.now() - state.lastOutputAt < 1500) return;
      if (state.ptyActive && state.rawTail.length === 0) return;
      void this.loadSessionLog(id, true).then(() => {
        this.afterFrame(() => {
          const { term } = this.ctx;
          this.core.fitTerminal();
          term.scrollToBottom();
          refreshAll(term);
          this.look.updateHighlights();
          viewLog.note(`terminal-reset-refresh cols=${term.cols} rows=${term.rows}`);
        });
      });
    });
  }
}
