import type { KeyboardEvent } from 'react';

/** Enter and Space activate the list items and tabs that act as buttons. */
export function isActivation(event: KeyboardEvent): boolean {
  return event.key === 'Enter' || event.key === ' ';
}
