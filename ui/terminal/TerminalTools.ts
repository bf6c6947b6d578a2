import { SearchAddon } from '@xterm/addon-search';
import { WebLinksAddon } from '@xterm/addon-web-links';
import type { IDisposable, Terminal } from '@xterm/xterm';

import { terminalShortcut } from './terminalShortcuts';
import { errorText, viewLog } from './viewContext';

/** How long a selection must rest before it becomes the primary selection. */
const PRIMARY_DELAY_MS = 150;

/**
 * A link in the output opens in the user's browser on Ctrl+click; a plain click stays a click in
 * the terminal. The window sends a new window's web address to the desktop's browser.
 */
export function openLinkOnCtrlClick(event: Pick<MouseEvent, 'ctrlKey'>, uri: string): boolean {
  if (!event.ctrlKey || !/^https?:\/\//i.test(uri)) return false;
  window.open(uri, '_blank', 'noopener');
  return true;
}

/**
 * What a Linux terminal offers around its screen: copy and paste through the desktop's clipboard,
 * the selection as the primary selection, finding in the scrollback and links. Owned by the
 * `TerminalController`; page script thread only.
 */
export class TerminalTools {
  private readonly search = new SearchAddon();
  private readonly subscriptions: IDisposable[] = [];
  private primaryTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly onMiddleClick = (event: MouseEvent) => {
    // A program that reads the mouse gets the middle click itself.
    if (event.button !== 1 || this.term.modes.mouseTrackingMode !== 'none') return;
    event.preventDefault();
    void this.paste(true);
  };

  constructor(
    private readonly term: Terminal,
    private readonly host: HTMLElement,
    private readonly openFind: () => void,
  ) {
    term.loadAddon(this.search);
    term.loadAddon(
      new WebLinksAddon((event, uri) => {
        openLinkOnCtrlClick(event, uri);
      }),
    );
    this.subscriptions.push(
      term.onSelectionChange(() => {
        this.selectionChanged();
      }),
    );
    host.addEventListener('auxclick', this.onMiddleClick);
  }

  /** The key handler's part: false for a key the terminal took as its own shortcut. */
  handleKey(event: KeyboardEvent): boolean {
    const shortcut = terminalShortcut(event);
    if (shortcut === null) return true;
    event.preventDefault();
    if (shortcut === 'copy') void this.copy();
    else this.openFind();
    return false;
  }

  hasSelection(): boolean {
    return this.term.hasSelection();
  }

  /** Puts the selection on the clipboard; false when there is nothing selected or no clipboard. */
  async copy(): Promise<boolean> {
    const text = this.term.getSelection();
    const write = window.codexApi?.writeClipboard;
    if (text === '' || !write) return false;
    try {
      return await write(text, false);
    } catch (error) {
      viewLog.renderer('Copy failed', { err: errorText(error) });
      return false;
    }
  }

  /** Types the clipboard's text (or the primary selection's) into the terminal, as a paste. */
  async paste(primary = false): Promise<void> {
    const read = window.codexApi?.readClipboard;
    if (!read) return;
    try {
      const text = await read(primary);
      if (text) this.term.paste(text);
    } catch (error) {
      viewLog.renderer('Paste failed', { err: errorText(error) });
    }
    this.term.focus();
  }

  selectAll(): void {
    this.term.selectAll();
  }

  /** Selects the next (or previous) match from the current one; false when there is none. */
  find(text: string, backwards = false): boolean {
    if (text === '') return false;
    return backwards ? this.search.findPrevious(text) : this.search.findNext(text);
  }

  endFind(): void {
    this.search.clearDecorations();
    this.term.clearSelection();
    this.term.focus();
  }

  dispose(): void {
    if (this.primaryTimer !== null) clearTimeout(this.primaryTimer);
    this.host.removeEventListener('auxclick', this.onMiddleClick);
    for (const subscription of this.subscriptions) subscription.dispose();
  }

  // As in other X programs, what is selected is what a middle click pastes elsewhere.
  private selectionChanged(): void {
    if (this.primaryTimer !== null) clearTimeout(this.primaryTimer);
    this.primaryTimer = setTimeout(() => {
      this.primaryTimer = null;
      const text = this.term.getSelection();
      const write = window.codexApi?.writeClipboard;
      if (text === '' || !write) return;
      write(text, true).catch((error: unknown) => {
        viewLog.renderer('Primary selection failed', { err: errorText(error) });
      });
    }, PRIMARY_DELAY_MS);
  }
}
