import { errorText, renderedRows, viewLog, type ViewContext } from './viewContext';
import {
  HIGHLIGHT_KEY_PREFIX,
  liveBandRows,
  parseStoredBands,
  persistedBandRows,
  type HighlightBand,
} from './highlightBands';
import {
  applySettings,
  DEFAULT_BACKGROUND,
  DEFAULT_COLOUR_SEQUENCES,
  DEFAULT_FOREGROUND,
  parseOscColours,
} from './oscColours';

const LIVE_ROW = 'xterm-input-row';
const PERSISTED_ROW = 'xterm-input-persisted';

/** Input-row bands and the widget's colours: the parts that work on the rendered widget. */
export class TerminalLook {
  /** The widget shows the default pair: set, and no other pair applied since. */
  private defaultsShown = false;
  /** The pair last set on the widget and its layers, with the computed layer colours. */
  private applied: { background: string; foreground: string; computed: (string | null)[] } | null =
    null;

  private highlightFrame: number | null = null;

  constructor(private readonly ctx: ViewContext) {}

  /**
   * `updateHighlights` before the next paint, once however often it is asked for: output and
   * the terminal's answers to it come many times a frame, and the bands only show when painted.
   */
  updateHighlightsSoon(): void {
    if (this.highlightFrame !== null) return;
    this.highlightFrame = requestAnimationFrame(() => {
      this.highlightFrame = null;
      if (!this.ctx.disposed) this.updateHighlights();
    });
  }

  updateHighlights(): void {
    const { term } = this.ctx;
    const rowsElement = renderedRows(term);
    if (!rowsElement) return;
    const rows = Array.from(rowsElement.children);
    for (const row of rows) row.classList.remove(LIVE_ROW, PERSISTED_ROW);
    const buffer = term.buffer.active;
    const cursorRow = buffer.baseY + buffer.cursorY - buffer.viewportY;
    for (const index of liveBandRows(cursorRow, rows.length)) rows[index]?.classList.add(LIVE_ROW);
    const texts = rows.map((row) => row.textContent.trim());
    for (const index of persistedBandRows(texts, this.ctx.highlightBands)) {
      rows[index]?.classList.add(PERSISTED_ROW);
    }
    viewLog.debug('Highlight update', {
      liveCursor: buffer.baseY + buffer.cursorY,
      persistedCount: this.ctx.highlightBands.length,
    });
  }

  persistInputBand(): void {
    const { term } = this.ctx;
    const buffer = term.buffer.active;
    const cursor = buffer.baseY + buffer.cursorY;
    const texts = [cursor - 1, cursor, cursor + 1].map((index) =>
      index < 0 ? '' : (buffer.getLine(index)?.translateToString(true).trim() ?? ''),
    );
    this.ctx.highlightBands.push({ texts });
    viewLog.debug('Persisted input band', { texts });
    this.saveHighlightBands(this.ctx.shownId);
    this.updateHighlights();
  }

  loadHighlightBands(id: string | null): HighlightBand[] {
    if (!id) return [];
    try {
      return parseStoredBands(window.localStorage.getItem(HIGHLIGHT_KEY_PREFIX + id));
    } catch (error) {
      viewLog.debug('Failed to load persisted highlights', { session: id, err: errorText(error) });
      return [];
    }
  }

  saveHighlightBands(id: string | null): void {
    if (!id) return;
    try {
      window.localStorage.setItem(
        HIGHLIGHT_KEY_PREFIX + id,
        JSON.stringify(this.ctx.highlightBands),
      );
    } catch (error) {
      viewLog.debug('Failed to save persisted highlights', { session: id, err: errorText(error) });
    }
  }

  applyColours(background: string, foreground: string): void {
    const { term, container } = this.ctx;
    if (background !== DEFAULT_BACKGROUND || foreground !== DEFAULT_FOREGROUND) {
      this.defaultsShown = false;
    }
    // Setting the theme restyles and repaints every row, and reading the computed colours makes
    // the page recompute its styles: done only when the pair changes. Nothing else sets the
    // theme or the layers' colours, so an unchanged pair reads as it did last time.
    const last = this.applied;
    let computed: (string | null)[];
    if (last?.background === background && last.foreground === foreground) {
      computed = last.computed;
    } else {
      term.options.theme = { ...term.options.theme, background, foreground };
      const layers = [
        container,
        container.querySelector<HTMLElement>('.xterm'),
        container.querySelector<HTMLElement>('.xterm-screen'),
        container.querySelector<HTMLElement>('.xterm-viewport'),
      ];
      for (const layer of layers) if (layer) layer.style.backgroundColor = background;
      computed = layers.map((layer) =>
        layer ? window.getComputedStyle(layer).backgroundColor : null,
      );
      // Layers the widget has not made yet are looked for again next time.
      this.applied = computed.includes(null) ? null : { background, foreground, computed };
    }
    viewLog.debug('Applied backgrounds', {
      bg: background,
      fg: foreground,
      bgContainer: computed[0],
      bgXterm: computed[1],
      bgScreen: computed[2],
      bgViewport: computed[3],
    });
  }

  applyDefaultTheme(id: string | null): void {
    if (!id) return;
    this.showDefaults();
    this.updateHighlightsSoon();
  }

  // The default pair on the widget: its theme, and the four sequences that set it over any
  // colour the output set. Output never sets the widget's colours itself (the sanitizer drops
  // OSC 10 and 11 before the widget sees them), so once the pair is shown only `applyColours`
  // with another pair can change it; until then doing it again would change nothing and would
  // cost a restyle and repaint of every row.
  private showDefaults(): void {
    if (this.defaultsShown) return;
    this.applyColours(DEFAULT_BACKGROUND, DEFAULT_FOREGROUND);
    this.ctx.writer.push(DEFAULT_COLOUR_SEQUENCES);
    this.defaultsShown = true;
  }

  handleOscColours(text: string, id: string | null): void {
    const { query, settings } = parseOscColours(text);
    if (query) {
      this.showDefaults();
      if (id) {
        this.ctx.states.get(id).oscColours = { fg: DEFAULT_FOREGROUND, bg: DEFAULT_BACKGROUND };
      }
    }
    if (settings.length > 0 && id) {
      const state = this.ctx.states.get(id);
      const colours = applySettings(state.oscColours ?? undefined, settings);
      state.oscColours = colours;
      const bg = colours.bg ?? DEFAULT_BACKGROUND;
      const fg = colours.fg ?? DEFAULT_FOREGROUND;
      this.applyColours(bg, fg);
      viewLog.debug('Applied OSC theme', {
        sessionId: id,
        fg,
        bg,
        sets: settings.map((setting) => setting.text),
      });
      this.updateHighlights();
    } else if (id && !query && settings.length === 0 && !this.ctx.states.get(id).oscColours) {
      this.applyColours(DEFAULT_BACKGROUND, DEFAULT_FOREGROUND);
    }
  }
}
