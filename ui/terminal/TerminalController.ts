import { FitAddon } from '@xterm/addon-fit';
import { Terminal, type IDisposable } from '@xterm/xterm';

import { bridgeCall } from '../bridge/bridgeCall';
import type {
  AgentTranscriptPayload,
  Platform,
  TerminalDataPayload,
  Unsubscribe,
} from '../bridge/types';
import { detectDestructiveSequences } from './displaySanitizer';
import { loggableKeyName } from './keyTable';
import { learnFollowedTranscripts, learnLiveTerminals } from './liveTerminals';
import { LogReplay } from './logReplay';
import { DEFAULT_BACKGROUND, DEFAULT_FOREGROUND } from './oscColours';
import { RunRequests } from './runRequests';
import { ShownTerminalNotice } from './shownTerminal';
import { TerminalInput } from './terminalInput';
import { TerminalLook } from './terminalLook';
import { TerminalSize } from './terminalSize';
import { TerminalTools } from './TerminalTools';
import {
  createContextState,
  errorText,
  refreshAll,
  renderedRows,
  rowDiagnostics,
  viewLog,
  type Timer,
  type ViewContext,
  type ViewProps,
} from './viewContext';
import { CallUrgency } from './callUrgency';
import { WriteBatcher } from './writeBatcher';

const SETTLE_MS = 2000;
const FORCED_HIDE_MS = 6000;
const RESET_DEBOUNCE_MS = 4000;
const MANUAL_RESTART_WINDOW_MS = 10000;
/**
 * Output waiting for the widget past which the shell is asked to hold further output. It also
 * sets the size of a flood's batches: the widget parses one write without a break, and each
 * break costs a frame, so 2 Mi characters (about a quarter of a second of parsing) show a flood
 * a fifth faster than 512 Ki did, while the screen still moves several times a second.
 */
const BACKLOG_CHARS = 2 * 1024 * 1024;
/**
 * The largest write while a call to the shell waits for its answer, or when the widget parses
 * it in a later task: a millisecond or two of parsing, so the answer is taken in at the
 * widget's next break instead of after a batch of a quarter of a second.
 */
const URGENT_WRITE_CHARS = 32 * 1024;
/**
 * How long after a call began its answer counts as about to arrive: most come within a few
 * milliseconds, and while one is awaited the widget takes output more slowly.
 */
const URGENT_FOR_MS = 100;

/**
 * Menlo on macOS, the system's monospace font elsewhere. Only names the system can have are
 * asked for: each one it lacks costs a font lookup for every style the widget draws in, which
 * made the widget's start on Linux half as long again.
 */
function terminalFontFamily(platform: Platform | undefined): string {
  return platform === 'darwin' ? 'Menlo, Monaco, "Courier New", monospace' : 'monospace';
}

/** Runs functions in order, each in a task of its own, without the clamping of nested timers. */
function taskQueue(): { later: (run: () => void) => void; close: () => void } {
  if (typeof MessageChannel === 'undefined') {
    return {
      later: (run) => {
        setTimeout(run, 0);
      },
      close: () => undefined,
    };
  }
  const channel = new MessageChannel();
  const runs: (() => void)[] = [];
  channel.port1.onmessage = () => {
    runs.shift()?.();
  };
  return {
    later: (run) => {
      runs.push(run);
      channel.port2.postMessage(null);
    },
    close: () => {
      channel.port1.close();
    },
  };
}

function payloadId(payload: unknown): string | null {
  const id = (payload as { internalId?: unknown } | null)?.internalId;
  return typeof id === 'string' ? id : null;
}

/**
 * The one terminal widget of the page and everything that feeds it: live output, input, size,
 * resets, refills (LogReplay), run requests (RunRequests) and colours and bands (TerminalLook).
 * Created by `TerminalView` in an effect and disposed in its cleanup; runs on the page's script
 * thread only.
 */
export class TerminalController {
  private readonly ctx: ViewContext;
  private readonly look: TerminalLook;
  private readonly runs: RunRequests;
  private readonly replay: LogReplay;
  private readonly size: TerminalSize;
  private readonly input: TerminalInput;
  private toolsInstance: TerminalTools | null = null;
  private readonly cleanups: (() => void)[] = [];
  private readonly widgetSubscriptions: IDisposable[] = [];
  private initialLoadTimer: Timer | null = null;
  private settleTimer: Timer | null = null;
  private forcedHideTimer: Timer | null = null;
  private lastReset: { at: number; id: string } | null = null;
  private manualRestartAt = 0;
  private resetHandledAfterSignal = false;
  private resizeObserver: ResizeObserver | null = null;
  private readonly shownNotice = new ShownTerminalNotice();

  /** `openFind` shows the find bar (the view draws it); Ctrl+Shift+F asks for it. */
  constructor(
    container: HTMLElement,
    props: () => ViewProps,
    private readonly openFind: () => void = () => undefined,
  ) {
    const term = new Terminal({
      convertEol: true,
      cursorBlink: true,
      fontFamily: terminalFontFamily(window.codexEnv?.platform),
      theme: { background: DEFAULT_BACKGROUND, foreground: DEFAULT_FOREGROUND },
    });
    const fit = new FitAddon();
    term.loadAddon(fit);
    const tasks = taskQueue();
    this.cleanups.push(tasks.close);
    const urgency = new CallUrgency(URGENT_FOR_MS);
    const writer = new WriteBatcher(
      (text, done) => {
        term.write(text, done);
      },
      undefined,
      {
        urgent: () =>
          urgency.urgent(
            (bridgeCall('callsWaiting') ?? 0) - this.input.sendsWaiting,
            performance.now(),
          ),
        urgentWrite: URGENT_WRITE_CHARS,
        later: tasks.later,
      },
    );
    this.ctx = { ...createContextState(), props, container, term, fit, writer };
    this.look = new TerminalLook(this.ctx);
    this.runs = new RunRequests(this.ctx, (id, text) => {
      if (id === this.ctx.shownId && !this.ctx.holdOutput) this.show(id, text, text);
    });
    this.size = new TerminalSize(this.ctx);
    this.replay = new LogReplay(this.ctx, this, this.look, this.runs);
    this.input = new TerminalInput(this.ctx, this.look, this.runs, {
      setOverlay: (show, reason, id) => {
        this.setOverlay(show, reason, id);
      },
      flushHeldOutput: (id, reason) => {
        this.replay.flushHeldOutput(id, reason);
      },
      focusTerminal: () => {
        this.focusTerminal();
      },
    });
  }

  /** Copy, paste, select all and find; null until the widget is open. */
  get tools(): TerminalTools | null {
    return this.toolsInstance;
  }

  /** The widget itself, for reading what it shows. */
  get widget(): Terminal {
    return this.ctx.term;
  }

  /** The mount steps; the switch to the first terminal follows through `setTerminalId`. */
  mount(): void {
    const { ctx } = this;
    const { term, container } = ctx;
    this.replay.later(1200, () => void this.replay.coldStartFallback());
    this.listenWindow('pvr-manual-restart', () => {
      this.manualRestartAt = Date.now();
      this.resetHandledAfterSignal = false;
      viewLog.note('manual-restart signal received (suppress resize restart 10s)');
    });
    this.listenWindow('pvr-focus-terminal', () => {
      this.focusTerminal();
    });
    this.listenWindow('focus', () => {
      this.focusTerminal();
    });
    this.listenWindow('keydown', (event) => {
      this.input.onWindowKey(event as KeyboardEvent);
    });
    const onMouseDown = () => {
      this.focusTerminal();
    };
    container.addEventListener('mousedown', onMouseDown);
    this.cleanups.push(() => {
      container.removeEventListener('mousedown', onMouseDown);
    });

    container.style.width = '100%';
    term.open(container);
    ctx.opened = true;
    // When the widget is there to draw in: for the first-paint bench and the web inspector.
    performance.mark('pavora:terminal-widget');
    const tools = new TerminalTools(term, container, this.openFind);
    this.toolsInstance = tools;
    void this.refreshPtyStatus(true);
    const initial = ctx.shownId ?? ctx.props().terminalId;
    if (initial) {
      ctx.shownId = initial;
      ctx.states.get(initial).needsReload = false;
      this.initialLoadTimer = this.replay.later(1000, () => {
        this.initialLoadTimer = null;
        this.replay.initialLoad(initial);
      });
      viewLog.renderer('Loaded initial session on mount', { sessionId: initial });
    } else {
      viewLog.renderer('No initial session on mount');
    }
    this.fitTerminal();
    term.focus();
    void window.codexApi?.notifyRendererReady?.();
    this.look.updateHighlights();

    this.subscribe(window.codexApi?.onTerminalData, (payload) =>
      this.onTerminalData(payload as TerminalDataPayload),
    );
    this.subscribe(window.codexApi?.onTerminalReset, (payload) => {
      const id = payloadId(payload);
      if (id) this.onTerminalReset(id);
    });
    this.replayEarlyOutput();
    // Events after the question are newer than its answer and win over it.
    const announced = new Set<string>();
    this.subscribe(window.codexApi?.onAgentTranscript, (payload) => {
      const { internalId, following } = payload as AgentTranscriptPayload;
      announced.add(internalId);
      this.ctx.states.get(internalId).transcriptFollowed = following;
    });
    void learnFollowedTranscripts(this.ctx, announced);
    this.widgetSubscriptions.push(
      term.onData((text) => {
        this.input.onData(text);
      }),
      term.onKey(({ domEvent }) => {
        viewLog.renderer('Terminal key event', { domKey: loggableKeyName(domEvent.key) });
      }),
      term.onRender(() => {
        this.look.updateHighlights();
      }),
    );
    term.attachCustomKeyEventHandler(
      (event) => tools.handleKey(event) && this.runs.handleKey(event),
    );

    if (typeof ResizeObserver !== 'undefined') {
      this.resizeObserver = new ResizeObserver(() => {
        requestAnimationFrame(() => {
          if (ctx.disposed) return;
          this.fitTerminal();
          refreshAll(term);
          term.scrollToBottom();
          this.look.updateHighlights();
        });
      });
      this.resizeObserver.observe(container);
    }
    this.listenWindow('resize', () => {
      ctx.lastWindowResizeAt = Date.now();
    });
  }

  /** The switch procedure; runs once after mount and on every change of the shown id. */
  setTerminalId(id: string | null): void {
    this.replay.switchTo(id);
    this.shownChanged();
  }

  /**
   * Tells the shell (it paces the others' output) and the app (its help must not cover the rows)
   * when the shown terminal has changed.
   */
  shownChanged(): void {
    const { ctx } = this;
    if (ctx.disposed) return;
    this.shownNotice.tell(ctx.shownId);
    ctx.props().onShownChange?.(ctx.shownId);
  }

  dispose(): void {
    const { ctx } = this;
    ctx.disposed = true;
    viewLog.flushRenderer();
    for (const cleanup of this.cleanups) cleanup();
    for (const subscription of this.widgetSubscriptions) subscription.dispose();
    this.resizeObserver?.disconnect();
    for (const timer of [this.settleTimer, this.forcedHideTimer]) {
      if (timer !== null) clearTimeout(timer);
    }
    this.size.dispose();
    for (const timer of ctx.states.timers()) clearTimeout(timer);
    this.replay.dispose();
    this.toolsInstance?.dispose();
    ctx.writer.dispose();
    ctx.term.dispose();
  }

  private listenWindow(name: string, handler: (event: Event) => void): void {
    window.addEventListener(name, handler);
    this.cleanups.push(() => {
      window.removeEventListener(name, handler);
    });
  }

  private subscribe(
    method: ((callback: (payload: unknown) => unknown) => Unsubscribe) | undefined,
    callback: (payload: unknown) => unknown,
  ): void {
    if (!method) return;
    this.cleanups.push(method(callback));
  }

  focusTerminal(): void {
    this.ctx.term.focus();
    this.ctx.term.textarea?.focus({ preventScroll: true });
  }

  setOverlay(show: boolean, reason: string, id: string | null = this.ctx.shownId): void {
    viewLog.renderer('Overlay', { loading: show, reason, sessionId: id });
    this.ctx.props().onLoadingChange(show);
    if (show) {
      if (this.forcedHideTimer !== null) clearTimeout(this.forcedHideTimer);
      this.forcedHideTimer = setTimeout(() => {
        this.forcedHideTimer = null;
        if (!this.ctx.loading) return;
        this.ctx.loading = false;
        this.ctx.suppressInput = false;
        this.ctx.suppressInputSince = 0;
        this.ctx.holdOutput = false;
        this.ctx.props().onLoadingChange(false);
        viewLog.renderer('Overlay forced hide', { sessionId: id, reason });
      }, FORCED_HIDE_MS);
    } else {
      for (const timer of [this.settleTimer, this.forcedHideTimer]) {
        if (timer !== null) clearTimeout(timer);
      }
      this.settleTimer = null;
      this.forcedHideTimer = null;
    }
  }

  private scheduleSettle(id: string): void {
    if (this.settleTimer !== null) clearTimeout(this.settleTimer);
    this.settleTimer = setTimeout(() => {
      this.settleTimer = null;
      if (!this.ctx.loading) return;
      this.setOverlay(false, 'loading-settled', id);
      this.ctx.loading = false;
    }, SETTLE_MS);
  }

  /** Learns which terminals are live; see learnLiveTerminals. */
  async refreshPtyStatus(atMount = false): Promise<void> {
    await learnLiveTerminals(this.ctx, atMount, (id) => {
      void this.replay.loadSessionLog(id, true);
    });
  }

  // ---- output ----

  // What the page was sent before this view listened (its chunk loads after the page starts),
  // handled as if it had been listening; in the task that subscribed, so nothing falls between.
  private replayEarlyOutput(): void {
    for (const early of window.codexApi?.takeEarlyOutput?.() ?? []) {
      const id = early.internalId;
      if (early.reset) this.onTerminalReset(id);
      // Output from before the page, or past what was kept, is in the log only.
      if (early.missedBefore) this.ctx.states.get(id).missedOutput = true;
      if (early.data !== '') void this.onTerminalData({ internalId: id, data: early.data });
    }
  }

  // A promise while the widget's backlog is long: the shell sends no more output until the
  // backlog has gone to the widget, so a flood slows the program writing it and nothing is lost.
  private onTerminalData(payload: TerminalDataPayload): Promise<void> | undefined {
    const { ctx } = this;
    const id = payload.internalId;
    const data = typeof payload.data === 'string' ? payload.data : '';
    const state = ctx.states.get(id);
    ctx.states.appendRaw(id, data);
    state.lastOutputAt = Date.now();
    if (this.initialLoadTimer !== null && id === ctx.shownId) {
      clearTimeout(this.initialLoadTimer);
      this.initialLoadTimer = null;
    }
    const logged = { sessionId: id, bytes: data.length, active: ctx.shownId };
    viewLog.renderer('onTerminalData-received', logged);
    state.ptyActive = true;
    viewLog.renderer('onTerminalData', logged);
    if (ctx.shownId === null) {
      ctx.shownId = id;
      viewLog.renderer('Adopting active session from data', { sessionId: id });
      this.shownChanged();
    }
    if (id !== ctx.shownId) return undefined;
    if (ctx.holdOutput) {
      ctx.states.appendHeld(id, data);
      viewLog.renderer('Buffered output (suppressed)', { sessionId: id, bytes: data.length });
      return undefined;
    }
    for (const timer of [state.switchReloadTimer, state.resetReloadTimer]) {
      if (timer !== null) clearTimeout(timer);
    }
    state.switchReloadTimer = null;
    state.resetReloadTimer = null;
    const cleaned = this.runs.scanOutput(id, data);
    const hits = detectDestructiveSequences(cleaned);
    if (hits.length > 0) {
      viewLog.debug('Destructive sequences seen in data', { sessionId: id, hits });
      viewLog.renderer('Destructive seq in data', { sessionId: id, hits });
    }
    if (ctx.loading) {
      ctx.suppressInput = false;
      ctx.suppressInputSince = 0;
      ctx.holdOutput = false;
      state.hydrated = true;
      viewLog.renderer('Loading output seen', { sessionId: id });
      this.scheduleSettle(id);
    }
    this.show(id, data, cleaned);
    return ctx.writer.backlog > BACKLOG_CHARS ? ctx.writer.taken() : undefined;
  }

  // Hands one piece of live output to the widget; the steps that follow a write run once per
  // batch the widget has taken in, not once per chunk.
  private show(id: string, data: string, cleaned: string): void {
    const { ctx } = this;
    const { term } = ctx;
    const buffer = term.buffer.active;
    const atBottom = buffer.viewportY === buffer.baseY;
    viewLog.renderer('Writing data', {
      sessionId: id,
      bytes: data.length,
      termCols: term.cols,
      termRows: term.rows,
      baseY: buffer.baseY,
      cursorY: buffer.cursorY,
    });
    // Colour announcements are recorded per chunk; the rest follows once per written batch.
    if (cleaned.includes('\u001b]1')) this.look.handleOscColours(cleaned, id);
    try {
      ctx.writer.push(
        ctx.sanitizer.sanitize(cleaned, ctx.props().allowRunCommand),
        () => {
          this.afterLiveWrite(id, atBottom);
        },
        'live',
      );
    } catch (error) {
      viewLog.renderer('Write error', { sessionId: id, err: errorText(error) });
    }
  }

  private afterLiveWrite(id: string, wasAtBottom: boolean): void {
    const { ctx } = this;
    if (ctx.disposed) return;
    const { term } = ctx;
    try {
      this.look.applyDefaultTheme(id);
      refreshAll(term);
      if (wasAtBottom || term.buffer.active.baseY < term.rows) term.scrollToBottom();
      this.replay.forceReplayIfBlank(id);
      viewLog.renderer('Post-write diagnostics', {
        sessionId: id,
        ...rowDiagnostics(term),
        rawBufferChars: ctx.states.peek(id)?.rawTail.length ?? 0,
        viewportChildren: renderedRows(term)?.children.length ?? -1,
      });
    } catch (error) {
      viewLog.renderer('Write error', { sessionId: id, err: errorText(error) });
    }
  }

  // ---- size ----

  fitTerminal(): void {
    this.size.fit();
  }

  fitAndScroll(): Promise<void> {
    return this.size.fitAndScroll();
  }

  // ---- resets ----

  private onTerminalReset(id: string): void {
    const { ctx } = this;
    const now = Date.now();
    if (now - this.manualRestartAt < MANUAL_RESTART_WINDOW_MS) {
      if (this.resetHandledAfterSignal) {
        viewLog.note(`terminal-reset ignored after manual reset internalId=${id}`);
        return;
      }
      this.resetHandledAfterSignal = true;
    }
    if (this.lastReset?.id === id && now - this.lastReset.at < RESET_DEBOUNCE_MS) {
      viewLog.note(`terminal-reset ignored (debounced) internalId=${id}`);
      return;
    }
    const state = ctx.states.get(id);
    const wasHydrated = state.hydrated;
    this.lastReset = { at: now, id };
    state.resetAt = now;
    state.rawOutput = '';
    state.hydrated = false;
    this.runs.disarm(id);
    state.needsReload = true;
    if (ctx.shownId === null) {
      ctx.shownId = id;
      this.shownChanged();
    }
    viewLog.renderer('onTerminalReset', { sessionId: id, active: ctx.shownId });
    viewLog.note(`terminal-reset internalId=${id}`);
    if (state.resetReloadTimer !== null) clearTimeout(state.resetReloadTimer);
    state.resetReloadTimer = null;
    if (wasHydrated) this.replay.scheduleResetReload(id);
    ctx.term.focus();
    viewLog.renderer('Handled terminal reset', { sessionId: id });
  }
}
