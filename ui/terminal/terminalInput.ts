import { InputSender } from './inputSender';
import { loggableKeyName, mapFallbackKey } from './keyTable';
import type { RunRequests } from './runRequests';
import type { TerminalLook } from './terminalLook';
import { viewLog, type ViewContext } from './viewContext';

const STALE_SUPPRESSION_MS = 2000;

/** What input needs from the rest of the view. */
export interface InputHost {
  setOverlay(show: boolean, reason: string, id?: string | null): void;
  flushHeldOutput(id: string, reason: string): void;
  focusTerminal(): void;
}

// Where a key has a receiver of its own: a menu or a dialog (arrows, Enter and Escape move and
// choose in it), a button, a form field. The window-level fallback is for keys that land on no
// control at all once the widget lost its focus; taking these would type a menu's Enter into the
// program and pull the focus out of the menu.
const OWN_KEY_RECEIVERS = [
  '[role="menu"]',
  '[role="dialog"]',
  'button',
  'input',
  'textarea',
  'select',
  '[contenteditable]:not([contenteditable="false"])',
].join(', ');

/** Whether a window key belongs to the control it was pressed in rather than to the terminal. */
export function keyHasOwnReceiver(event: Pick<KeyboardEvent, 'target' | 'defaultPrevented'>) {
  // A handler on the way (a tab's Enter, a shortcut) took the key already.
  if (event.defaultPrevented) return true;
  const { target } = event;
  if (!(target instanceof Element)) return false;
  if (target instanceof HTMLElement && target.isContentEditable) return true;
  return target.closest(OWN_KEY_RECEIVERS) !== null;
}

/**
 * What the user types into the shown terminal: the widget's own input, and keys the window gets
 * while the widget lost its focus. Typing ends a load that holds input back, and input a
 * terminal's run-request prompt takes never reaches the program.
 */
export class TerminalInput {
  private lastGatedAt = 0;
  private fallbackAnnounced = false;
  private sending = 0;
  private readonly sender = new InputSender((id, text) => {
    const send = window.codexApi?.sendTerminalInput;
    if (!send) return;
    const call = send(id, text);
    this.sending++;
    const settled = () => {
      this.sending--;
    };
    call.then(settled, settled);
    void call.then((result) => {
      viewLog.renderer('Terminal input sent', {
        sessionId: id,
        ok: result.ok ?? true,
        error: result.error,
      });
      this.noteRefusal(id, result);
    });
  });

  constructor(
    private readonly ctx: ViewContext,
    private readonly look: TerminalLook,
    private readonly runs: RunRequests,
    private readonly host: InputHost,
  ) {}

  onData(text: string): void {
    const { ctx } = this;
    const now = Date.now();
    ctx.lastUserInputAt = now;
    const id = ctx.shownId;
    if (ctx.suppressInput && now - ctx.suppressInputSince > STALE_SUPPRESSION_MS) {
      viewLog.renderer('Cleared stale input suppression (onData)', {
        ms: now - ctx.suppressInputSince,
      });
      ctx.suppressInput = false;
      ctx.suppressInputSince = 0;
    }
    if (ctx.loading || ctx.suppressInput) {
      if (now - this.lastGatedAt > 1000) {
        this.lastGatedAt = now;
        viewLog.renderer('Terminal input gated', {
          loading: ctx.loading,
          suppressInput: ctx.suppressInput,
          chars: text.length,
        });
      }
      ctx.suppressInput = false;
      ctx.suppressInputSince = 0;
      ctx.holdOutput = false;
      if (ctx.loading) {
        ctx.loading = false;
        this.host.setOverlay(false, 'input-forced-unblock', id);
      }
      if (id) this.host.flushHeldOutput(id, 'input-forced-unblock');
    }
    if (id && this.runs.takeTypedInput(id, text)) return;
    viewLog.debug('Terminal input', { sessionId: id, chars: text.length });
    if (id && window.codexApi?.sendTerminalInput) this.sender.push(id, text);
    if (text.includes('\r')) this.look.persistInputBand();
    this.look.updateHighlightsSoon();
  }

  onWindowKey(event: KeyboardEvent): void {
    const { ctx } = this;
    if (ctx.disposed || keyHasOwnReceiver(event)) return;
    const now = Date.now();
    if (ctx.suppressInput && !ctx.loading && now - ctx.suppressInputSince > STALE_SUPPRESSION_MS) {
      viewLog.renderer('Cleared stale input suppression', { ms: now - ctx.suppressInputSince });
      ctx.suppressInput = false;
      ctx.suppressInputSince = 0;
    }
    this.host.focusTerminal();
    const target = event.target instanceof Element ? event.target.tagName : 'unknown';
    viewLog.renderer('Window keydown', { key: loggableKeyName(event.key), target });
    const id = ctx.shownId;
    const send = window.codexApi?.sendTerminalInput;
    if (!id || !send || now - ctx.lastUserInputAt < 1000) return;
    const mapped = mapFallbackKey(event);
    if (mapped === null) return;
    if (!this.fallbackAnnounced) {
      this.fallbackAnnounced = true;
      viewLog.renderer('Fallback input enabled', { sessionId: id });
    }
    event.preventDefault();
    event.stopPropagation();
    void send(id, mapped).then((result) => {
      viewLog.renderer('Fallback input sent', {
        sessionId: id,
        ok: result.ok ?? true,
        error: result.error,
      });
      this.noteRefusal(id, result);
    });
  }

  /**
   * Sends of the widget's input still waiting for their answer. Nothing on screen waits for
   * those answers (a key's echo comes as output), so they do not make the view's writes short:
   * the widget answers a flood's queries through the same path.
   */
  get sendsWaiting(): number {
    return this.sending;
  }

  // Input that no program takes is dropped by the backend, never kept for a later start: the
  // page is told so that the user learns it instead of typing into nothing.
  private noteRefusal(id: string, result: { ok?: boolean; error?: string | null }): void {
    if (result.ok !== false) return;
    if (result.error === 'PTY missing' || result.error === 'Program has ended') {
      this.ctx.props().onInputRefused?.(id);
    }
  }
}
