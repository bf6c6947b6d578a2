import type { Platform } from '../bridge/types';

type Keys = Pick<KeyboardEvent, 'key' | 'metaKey' | 'ctrlKey' | 'altKey' | 'shiftKey'>;

/**
 * Command-Q quits. No Command key reaches the page on Linux, and Ctrl+Q alone belongs to the
 * terminal there, so Ctrl+Shift+Q quits as well.
 */
export function isQuitShortcut(event: Keys, platform: Platform | undefined): boolean {
  if (event.key.toLowerCase() !== 'q' || event.altKey) return false;
  if (event.metaKey && !event.ctrlKey && !event.shiftKey) return true;
  return platform === 'linux' && event.ctrlKey && event.shiftKey && !event.metaKey;
}
