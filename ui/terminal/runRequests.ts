import {
  cleanCommand,
  extractRunMarkers,
  MARKER_CARRY_IDLE_MS,
  releaseMarkerCarry,
} from './runMarkers';
import {
  cursorRowRunRequest,
  feedTypedLine,
  screenRunRequest,
  typedRunRequest,
} from './typedInput';
import { bufferLineText, viewLog, type ViewContext } from './viewContext';

export const ARM_DELAY_MS = 3000;
export const RUN_QUEUE_LIMIT = 50;

export type RunSource = 'codex' | 'user-enter' | 'user-complete' | 'user-buffer' | 'user-key';

export interface RunRequest {
  command: string;
  sessionId: string;
  source: RunSource;
}

declare global {
  interface Window {
    __pvrRunQueue?: (RunRequest & { ts: number })[];
    __pvrRunQueueActive?: boolean;
  }
}

// What came of a request: `ignored` is why nothing runs (its Enter never reaches the agent
// either), null when it runs.
const outcomeEcho = (command: string, ignored: string | null) =>
  `[PVR] ${ignored === null ? 'Running' : `Not run (${ignored})`}: ${command}\r\n`;
const USE_ECHO = '\r\n[PVR] Use: pvr run <command>\r\n';

/** Appends to the window's run queue, keeping the newest `RUN_QUEUE_LIMIT` entries. */
export function queueRunRequest(request: RunRequest, now: number): void {
  const queue = (window.__pvrRunQueue ??= []);
  queue.push({ ...request, ts: now });
  if (queue.length > RUN_QUEUE_LIMIT) queue.splice(0, queue.length - RUN_QUEUE_LIMIT);
}

/** Run requests in a terminal: arming, marker lines in output, typed requests, the event. */
export class RunRequests {
  private enterIntercepted = false;

  constructor(
    private readonly ctx: ViewContext,
    /** Shows text a released marker carry gives back (the output path's display steps). */
    private readonly showReleased: (id: string, text: string) => void,
  ) {}

  disarm(id: string): void {
    const state = this.ctx.states.get(id);
    state.runArmed = false;
    this.dropCarry(id);
    state.armNotBefore = Date.now() + ARM_DELAY_MS;
  }

  /**
   * Forgets an unfinished marker line. For a terminal that is no longer shown: its output is not
   * scanned then, so the rest of the line may come unseen, and the piece is not the command.
   */
  dropCarry(id: string): void {
    const state = this.ctx.states.get(id);
    state.runMarkerCarry = '';
    if (state.markerCarryTimer !== null) clearTimeout(state.markerCarryTimer);
    state.markerCarryTimer = null;
  }

  /**
   * The output path's scan of one chunk of the shown terminal: arms the terminal when due and,
   * when it may be scanned, takes marker lines out. Returns the text to show.
   */
  scanOutput(id: string, data: string): string {
    const state = this.ctx.states.get(id);
    const now = Date.now();
    if (this.ctx.props().allowRunCommand && now >= state.armNotBefore && !state.runArmed) {
      state.runArmed = true;
      viewLog.renderer('Run commands auto-armed', { sessionId: id });
    }
    if (this.ctx.loading || !state.runArmed || now < state.armNotBefore) return data;
    if (state.markerCarryTimer !== null) clearTimeout(state.markerCarryTimer);
    state.markerCarryTimer = null;
    const scan = extractRunMarkers(state.runMarkerCarry, data);
    state.runMarkerCarry = scan.carry;
    this.emitFound(id, scan.commands);
    if (scan.carry !== '') {
      state.markerCarryTimer = setTimeout(() => {
        this.releaseCarry(id);
      }, MARKER_CARRY_IDLE_MS);
    }
    return scan.cleaned;
  }

  // No more output came after an unfinished marker line: take it as it is.
  private releaseCarry(id: string): void {
    const state = this.ctx.states.get(id);
    state.markerCarryTimer = null;
    const released = releaseMarkerCarry(state.runMarkerCarry);
    state.runMarkerCarry = '';
    this.emitFound(id, released.commands);
    if (released.cleaned !== '') this.showReleased(id, released.cleaned);
  }

  private emitFound(id: string, commands: string[]): void {
    if (commands.length === 0) return;
    viewLog.renderer('Run commands extracted', { sessionId: id, commands });
    // Its transcript gives each request once; the screen repaints them.
    if (this.ctx.states.get(id).transcriptFollowed) {
      viewLog.renderer('Run commands left to the transcript', { sessionId: id });
      return;
    }
    for (const command of commands) {
      const cleaned = cleanCommand(command);
      if (cleaned !== '') this.emitRunCommand(cleaned, id, 'codex');
    }
  }

  /** Emits a run request; null when it went out, otherwise why it was ignored, for the user. */
  emitRunCommand(command: string, id: string | null, source: RunSource): string | null {
    const context = { command, sessionId: id, source };
    if (!this.ctx.props().allowRunCommand) {
      viewLog.renderer('Run command ignored (disabled)', context);
      return 'Run tabs are off here';
    }
    if (!id) {
      viewLog.renderer('Run command ignored (missing session)', context);
      return 'no session';
    }
    const armed = this.ctx.states.peek(id)?.runArmed ?? false;
    if (!armed) {
      viewLog.renderer('Run command ignored (not armed)', {
        ...context,
        runCommandsEnabled: armed,
      });
      return 'this terminal takes no run requests yet';
    }
    const request: RunRequest = { command, sessionId: id, source };
    if (window.__pvrRunQueueActive !== true) {
      queueRunRequest(request, Date.now());
      viewLog.renderer('Queued run command', context);
    }
    window.dispatchEvent(new CustomEvent('pvr-run-command', { detail: request }));
    return null;
  }

  private echo(text: string): void {
    this.ctx.writer.push(text);
  }

  // A typed request: emit the command and echo what came of it, or echo the usage when it has
  // none.
  private answerTyped(command: string, id: string, source: RunSource): void {
    const cleaned = cleanCommand(command);
    if (cleaned === '') {
      this.echo(USE_ECHO);
      return;
    }
    const ignored = this.emitRunCommand(cleaned, id, source);
    this.echo(`\r\n${outcomeEcho(command, ignored)}`);
  }

  /** The typed-input checks; true when the input was a run request and must not be sent. */
  takeTypedInput(id: string, text: string): boolean {
    const state = this.ctx.states.get(id);
    const hasEnter = text.includes('\r');
    if (hasEnter) {
      const { term } = this.ctx;
      const cursor = term.buffer.active.baseY + term.buffer.active.cursorY;
      const above = cursor > 0 ? bufferLineText(term, cursor - 1).trimEnd() : '';
      const command = screenRunRequest(`${above}\n${bufferLineText(term, cursor).trimEnd()}`);
      if (command !== null) {
        this.answerTyped(command, id, 'user-enter');
        state.typedLine = '';
        return true;
      }
    }
    if (!state.runArmed && /[\r0-9A-Za-z]/.test(text)) {
      state.runArmed = true;
      viewLog.renderer('Run commands enabled', { sessionId: id });
    }
    const fed = feedTypedLine(state.typedLine, text);
    state.typedLine = fed.typedLine;
    let taken = false;
    for (const line of fed.lines) {
      const command = typedRunRequest(line);
      if (command === null) continue;
      taken = true;
      this.answerTyped(command, id, 'user-complete');
    }
    if (taken) return true;
    if (hasEnter) {
      const command = typedRunRequest(state.typedLine);
      if (command !== null) {
        this.answerTyped(command, id, 'user-buffer');
        state.typedLine = '';
        return true;
      }
    }
    return false;
  }

  /**
   * The widget's key hook: an Enter on a row holding a request runs it instead of sending. The
   * widget passes one key press as up to three events (down, press, up); only the key-down acts,
   * the others follow its decision, so one Enter is never two requests.
   */
  handleKey(event: KeyboardEvent): boolean {
    if (event.key !== 'Enter') return true;
    if (event.type !== 'keydown') return !this.enterIntercepted;
    this.enterIntercepted = false;
    const { term } = this.ctx;
    const cursor = term.buffer.active.baseY + term.buffer.active.cursorY;
    const command = cursorRowRunRequest(bufferLineText(term, cursor).trimEnd());
    if (command === null || command === '') return true;
    this.enterIntercepted = true;
    viewLog.renderer('Intercepted run command (key handler)', { cmd: command });
    const cleaned = cleanCommand(command);
    const ignored =
      cleaned === ''
        ? 'nothing to run'
        : this.emitRunCommand(cleaned, this.ctx.shownId, 'user-key');
    this.echo(`\r\u001b[2K${outcomeEcho(command, ignored)}`);
    return false;
  }
}
