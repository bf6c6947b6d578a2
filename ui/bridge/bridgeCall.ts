import type { CodexApi } from './types';

type Method<K extends keyof CodexApi> = (
  ...args: Parameters<CodexApi[K]>
) => ReturnType<CodexApi[K]>;

/** True when the installed bridge offers the method (the page may run without a shell). */
export function hasBridge(name: keyof CodexApi): boolean {
  return typeof window.codexApi?.[name] === 'function';
}

/**
 * Calls a bridge method when the bridge offers it; undefined when it does not, so each caller
 * decides what a missing method means instead of repeating the lookup. A failing call is
 * returned as the rejected promise, untouched.
 */
export function bridgeCall<K extends keyof CodexApi>(
  name: K,
  ...args: Parameters<CodexApi[K]>
): ReturnType<CodexApi[K]> | undefined {
  const method = window.codexApi?.[name] as Method<K> | undefined;
  return typeof method === 'function' ? method(...args) : undefined;
}
