import type { FitAddon } from '@xterm/addon-fit';
import type { Terminal } from '@xterm/xterm';

import { RendererLogQueue } from '../bridge/rendererLogQueue';
import { createRendererLogger } from '../bridge/rendererLogger';
import type { ContextMap } from '../bridge/types';
import { DisplaySanitizer } from './displaySanitizer';
import type { HighlightBand } from './highlightBands';
import { TerminalStates } from './outputMemory';
import type { WriteBatcher } from './writeBatcher';

export type Timer = ReturnType<typeof setTimeout>;

/** What the application view passes; read at each use, so a change takes effect at once. */
export interface ViewProps {
  terminalId: string | null;
  allowRunCommand: boolean;
  /**
   * The shown terminal was started by this page (a run tab's task, a session created here): all
   * its output reaches the view live, so there is no log to wait for.
   */
  startedHere: boolean;
  onLoadingChange: (loading: boolean) => void;
  /** The backend refused input for this terminal: no program runs there to take it. */
  onInputRefused?: (terminalId: string) => void;
  /**
   * The terminal the view shows changed. It can differ from `terminalId`: with none given, the
   * view takes up the first terminal whose output arrives (a task started outside the page).
   */
  onShownChange?: (terminalId: string | null) => void;
}

const consoleLog = createRendererLogger('TerminalView');
const rendererQueue = new RendererLogQueue(() => window.codexApi?.logRendererBatch);

/** The view's two log channels: the console and the backend's renderer log. */
export const viewLog = {
  renderer(message: string, context?: ContextMap): void {
    rendererQueue.add('TerminalView', message, context);
  },
  /** Sends the renderer-log entries still gathering; for tests and the page's end. */
  flushRenderer(): void {
    rendererQueue.flush();
  },
  debug(message: string, context?: ContextMap): void {
    consoleLog.debug(message, context);
  },
  info(message: string, context?: ContextMap): void {
    consoleLog.info(message, context);
  },
  warn(message: string, context?: ContextMap): void {
    consoleLog.warn(message, context);
  },
  /** A verbose note: a console info line and a renderer-log entry without context. */
  note(message: string): void {
    consoleLog.info(message);
    viewLog.renderer(message);
  },
};

export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/**
 * The state the parts of the view share: one widget, the per-terminal states and the
 * view-wide flags. Owned by `TerminalController`; the other parts get it at construction.
 */
export interface ViewContext {
  readonly props: () => ViewProps;
  readonly container: HTMLElement;
  readonly term: Terminal;
  readonly fit: FitAddon;
  readonly states: TerminalStates;
  readonly sanitizer: DisplaySanitizer;
  writer: WriteBatcher;
  opened: boolean;
  disposed: boolean;
  shownId: string | null;
  loading: boolean;
  suppressInput: boolean;
  suppressInputSince: number;
  holdOutput: boolean;
  lastUserInputAt: number;
  lastWindowResizeAt: number;
  highlightBands: HighlightBand[];
}

export function createContextState(): Pick<
  ViewContext,
  | 'states'
  | 'sanitizer'
  | 'opened'
  | 'disposed'
  | 'shownId'
  | 'loading'
  | 'suppressInput'
  | 'suppressInputSince'
  | 'holdOutput'
  | 'lastUserInputAt'
  | 'lastWindowResizeAt'
  | 'highlightBands'
> {
  return {
    states: new TerminalStates(),
    sanitizer: new DisplaySanitizer(),
    opened: false,
    disposed: false,
    shownId: null,
    loading: false,
    suppressInput: false,
    suppressInputSince: 0,
    holdOutput: false,
    lastUserInputAt: 0,
    lastWindowResizeAt: 0,
    highlightBands: [],
  };
}

/** Text of one buffer line, untrimmed; "" when there is none. */
export function bufferLineText(term: Terminal, index: number): string {
  return term.buffer.active.getLine(index)?.translateToString() ?? '';
}

/** The rendered rows (DOM renderer), or null before the widget is open. */
export function renderedRows(term: Terminal): HTMLElement | null {
  return term.element?.querySelector<HTMLElement>('.xterm-rows') ?? null;
}

/** The diagnostics fields shared by the post-write and post-flush entries. */
export function rowDiagnostics(term: Terminal): ContextMap {
  const buffer = term.buffer.active;
  const first = bufferLineText(term, buffer.baseY);
  const last = bufferLineText(term, buffer.baseY + term.rows - 1);
  return {
    rows: term.rows,
    viewportY: buffer.viewportY,
    baseY: buffer.baseY,
    cursorY: buffer.cursorY,
    firstRowLen: first.length,
    lastRowLen: last.length,
    firstRowText: first.slice(0, 120),
    lastRowText: last.slice(0, 120),
  };
}

export function refreshAll(term: Terminal): void {
  term.refresh(0, term.rows - 1);
}
