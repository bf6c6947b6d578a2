import type { ContextMap, RendererLogEntry } from './types';

/** How long entries gather before they go to the backend in one call. */
export const RENDERER_LOG_FLUSH_MS = 50;
/** Past this many waiting entries the oldest go, so a page the backend stops answering stays small. */
export const RENDERER_LOG_QUEUE_LIMIT = 5000;

type Send = (entries: RendererLogEntry[]) => Promise<unknown>;

/**
 * Renderer-log entries written often (several per output chunk) gathered into one backend call
 * per short interval: one page message per entry would cost more than the output itself.
 * Order is kept; an entry reaches the log at most `RENDERER_LOG_FLUSH_MS` late.
 */
export class RendererLogQueue {
  private entries: RendererLogEntry[] = [];
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly send: () => Send | undefined,
    private readonly limit = RENDERER_LOG_QUEUE_LIMIT,
  ) {}

  add(scope: string, msg: string, ctx?: ContextMap): void {
    this.entries.push(ctx === undefined ? { scope, msg } : { scope, msg, ctx });
    if (this.entries.length > this.limit) this.entries.splice(0, this.entries.length - this.limit);
    this.timer ??= setTimeout(() => {
      this.flush();
    }, RENDERER_LOG_FLUSH_MS);
  }

  /** Sends what is waiting now. */
  flush(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    const send = this.send();
    if (!send || this.entries.length === 0) return;
    const entries = this.entries;
    this.entries = [];
    void send(entries);
  }
}
