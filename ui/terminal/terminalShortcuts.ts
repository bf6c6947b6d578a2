/** The terminal's own shortcuts; every other key combination goes to the program. */
export type TerminalShortcut = 'copy' | 'find';

type Keys = Pick<KeyboardEvent, 'type' | 'key' | 'ctrlKey' | 'shiftKey' | 'altKey' | 'metaKey'>;

/**
 * Ctrl+Shift+C copies and Ctrl+Shift+F finds, as in Linux terminals: Ctrl+C without Shift stays
 * the program's interrupt. Ctrl+Shift+V is left to the web view, which pastes on it.
 */
export function terminalShortcut(event: Keys): TerminalShortcut | null {
  if (event.type !== 'keydown' || !event.ctrlKey || !event.shiftKey) return null;
  if (event.altKey || event.metaKey) return null;
  switch (event.key.toLowerCase()) {
    case 'c':
      return 'copy';
    case 'f':
      return 'find';
    default:
      return null;
  }
}
