import type { Platform } from '../bridge/types';
import { isQuitShortcut } from './quitShortcut';

/** What a window-wide shortcut asks for. */
export type ShortcutAction =
  | { type: 'newSession' }
  | { type: 'nextTab' }
  | { type: 'previousTab' }
  | { type: 'closeTab' }
  | { type: 'selectSession'; index: number }
  | { type: 'help' }
  | { type: 'quit' };

/** The shortcuts as the Help dialog and the README list them, in that order. */
export const SHORTCUT_LIST: readonly { keys: string; does: string }[] = [
  { keys: 'Ctrl+Shift+N', does: 'New session' },
  { keys: 'Ctrl+Page Down', does: 'Next tab' },
  { keys: 'Ctrl+Page Up', does: 'Previous tab' },
  { keys: 'Ctrl+Shift+W', does: 'Close tab' },
  { keys: 'Alt+1 … Alt+9', does: 'Select session 1 to 9 in the sidebar' },
  { keys: 'Ctrl+Shift+C', does: 'Copy the terminal selection' },
  { keys: 'Ctrl+Shift+V', does: 'Paste into the terminal' },
  { keys: 'Ctrl+Shift+F', does: 'Find in the terminal' },
  { keys: 'Ctrl+click', does: 'Open a link in the terminal in your browser' },
  { keys: 'F1', does: 'This list' },
  { keys: 'Ctrl+Shift+Q', does: 'Quit' },
];

type Keys = Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'shiftKey' | 'altKey' | 'metaKey'>;

/**
 * The window-wide shortcut a key press stands for, or null when it belongs to the focused
 * element (the terminal's program gets every Ctrl key without Shift). Alt+digit goes by the key's
 * place (`code`), so it works whatever the keyboard layout makes of Alt and a digit.
 */
export function windowShortcut(event: Keys, platform: Platform | undefined): ShortcutAction | null {
  if (isQuitShortcut(event, platform)) return { type: 'quit' };
  const { ctrlKey, shiftKey, altKey, metaKey } = event;
  if (event.key === 'F1' && !ctrlKey && !shiftKey && !altKey && !metaKey) return { type: 'help' };
  if (metaKey) return null;
  if (ctrlKey && !shiftKey && !altKey) {
    if (event.key === 'PageDown') return { type: 'nextTab' };
    if (event.key === 'PageUp') return { type: 'previousTab' };
    return null;
  }
  if (ctrlKey && shiftKey && !altKey) {
    const letter = event.key.toLowerCase();
    if (letter === 'n') return { type: 'newSession' };
    if (letter === 'w') return { type: 'closeTab' };
    return null;
  }
  if (altKey && !ctrlKey && !shiftKey) {
    const digit = /^Digit([1-9])$/.exec(event.code);
    if (digit) return { type: 'selectSession', index: Number(digit[1]) - 1 };
  }
  return null;
}
