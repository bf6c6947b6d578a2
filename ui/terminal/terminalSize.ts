import { viewLog, type Timer, type ViewContext } from './viewContext';

const RESIZE_DEBOUNCE_MS = 150;

/**
 * The widget's size: fits it to its container and tells the pseudo-terminal of the shown id the
 * new size, once the size has held still for a moment and only when it changed.
 */
export class TerminalSize {
  private resizeTimer: Timer | null = null;
  private pendingResize: { cols: number; rows: number; id: string } | null = null;

  constructor(private readonly ctx: ViewContext) {}

  fit(): void {
    const { term, fit } = this.ctx;
    const measure = () => {
      const buffer = term.buffer.active;
      return {
        cols: term.cols,
        rows: term.rows,
        viewportY: buffer.viewportY,
        baseY: buffer.baseY,
        cursorY: buffer.cursorY,
        length: buffer.length,
      };
    };
    viewLog.debug('Fit: before', measure());
    fit.fit();
    const proposed = fit.proposeDimensions();
    viewLog.debug('Fit: after', measure());
    const id = this.ctx.shownId;
    if (!proposed || !id) return;
    this.pendingResize = { cols: proposed.cols, rows: proposed.rows, id };
    if (this.resizeTimer !== null) clearTimeout(this.resizeTimer);
    this.resizeTimer = setTimeout(() => {
      this.resizeTimer = null;
      this.sendPendingResize();
    }, RESIZE_DEBOUNCE_MS);
  }

  fitAndScroll(): Promise<void> {
    const { ctx } = this;
    return new Promise((resolve) => {
      if (ctx.disposed) {
        resolve();
        return;
      }
      ctx.term.scrollToBottom();
      requestAnimationFrame(() => {
        if (ctx.disposed) {
          resolve();
          return;
        }
        ctx.fit.fit();
        ctx.term.scrollToBottom();
        const proposed = ctx.fit.proposeDimensions();
        const id = ctx.shownId;
        const resize = window.codexApi?.sendTerminalResize;
        if (proposed && id && resize) void resize(id, proposed.cols, proposed.rows);
        requestAnimationFrame(() => {
          if (!ctx.disposed) ctx.term.scrollToBottom();
          resolve();
        });
      });
    });
  }

  dispose(): void {
    if (this.resizeTimer !== null) clearTimeout(this.resizeTimer);
    this.resizeTimer = null;
  }

  private sendPendingResize(): void {
    const pending = this.pendingResize;
    const id = this.ctx.shownId;
    if (!pending || !id || pending.id !== id) return;
    const state = this.ctx.states.get(id);
    const { cols, rows } = pending;
    if (state.lastSentSize?.cols === cols && state.lastSentSize.rows === rows) return;
    if (cols < 2 || rows < 2) return;
    const resize = window.codexApi?.sendTerminalResize;
    if (!resize) return;
    void resize(id, cols, rows).then((result) => {
      viewLog.renderer('PTY resize sent', {
        sessionId: id,
        cols,
        rows,
        ok: result.ok ?? true,
        error: result.error,
      });
    });
    state.lastSentSize = { cols, rows };
    viewLog.debug('Sent PTY resize', { sessionId: id, cols, rows });
  }
}
