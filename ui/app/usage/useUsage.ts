import { useCallback, useEffect, useRef, useState } from 'react';
import { bridgeCall } from '../../bridge/bridgeCall';
import { createRendererLogger } from '../../bridge/rendererLogger';
import type { AppSettings, UiSession } from '../../bridge/types';
import {
  contextNews,
  limitNews,
  parseRateLimits,
  parseSessionUsage,
  usageFrom,
  type RateLimits,
  type SessionUsage,
  type TokenPrices,
  type UsageNews,
} from './usage';
import { moveStoredPrices, pricesFromSetting } from './usagePrices';

const logger = createRendererLogger('Usage');

interface Options {
  sessions: UiSession[];
  /** The session whose terminal is shown, or null. */
  shownSessionId: string | null;
  /** The window's "Desktop notifications" switch. */
  notificationsOn: boolean;
}

function windowFocused(): boolean {
  return document.visibilityState === 'visible' && document.hasFocus();
}

function notify(internalId: string, news: UsageNews) {
  bridgeCall('notifySession', internalId, news.title, news.body)?.catch((error: unknown) => {
    logger.warn('Desktop notification failed', { error: String(error) });
  });
}

// The prices in the settings, after moving any an earlier version kept in the page.
async function loadPrices(): Promise<TokenPrices | null> {
  try {
    const result = await bridgeCall('getSettings');
    if (!result) return null;
    const inSettings = pricesFromSetting(result.settings?.token_prices);
    return await moveStoredPrices(window.localStorage, inSettings, async (setting) => {
      const saved = await bridgeCall('updateSettings', { token_prices: setting });
      if (saved?.ok !== true) {
        logger.warn('Token prices not moved into the settings', { error: saved?.error ?? null });
      }
      return saved?.ok === true;
    });
  } catch (error) {
    logger.error('Failed to load token prices', { error: String(error) });
    return null;
  }
}

/**
 * The latest usage of every session and the plan limits, kept up to date from the backend's
 * events; a context running out or a plan limit nearly used goes to the desktop once (unless
 * switched off), and the optional prices the estimates use.
 */
export function useUsage({ sessions, shownSessionId, notificationsOn }: Options) {
  const [usage, setUsage] = useState<ReadonlyMap<string, SessionUsage>>(() => new Map());
  const [limits, setLimits] = useState<RateLimits | null>(null);
  const [prices, setPrices] = useState<TokenPrices | null>(null);

  // Read by the event handlers, which subscribe once.
  const usageRef = useRef(usage);
  const limitsRef = useRef(limits);
  const sessionsRef = useRef(sessions);
  const shownRef = useRef(shownSessionId);
  const notifyRef = useRef(notificationsOn);
  // Plan limits belong to no session: their notification goes out under the last reporter.
  const lastReporterRef = useRef<string | null>(null);
  useEffect(() => {
    sessionsRef.current = sessions;
    shownRef.current = shownSessionId;
    notifyRef.current = notificationsOn;
  }, [sessions, shownSessionId, notificationsOn]);

  useEffect(() => {
    let live = true;
    const receiveUsage = (payload: unknown) => {
      const next = parseSessionUsage(payload);
      if (!next) return;
      const previous = usageRef.current.get(next.internalId);
      const updated = new Map(usageRef.current);
      updated.set(next.internalId, next);
      usageRef.current = updated;
      setUsage(updated);
      lastReporterRef.current = next.internalId;

      const inView = shownRef.current === next.internalId && windowFocused();
      if (inView || !notifyRef.current) return;
      const session = sessionsRef.current.find((s) => s.internalId === next.internalId);
      if (!session) return;
      const news = contextNews(previous, next, session.label || 'Untitled session');
      if (news) notify(next.internalId, news);
    };
    const receiveLimits = (payload: unknown) => {
      const next = parseRateLimits(payload);
      if (!next) return;
      const previous = limitsRef.current;
      limitsRef.current = next;
      setLimits(next);
      if (!notifyRef.current) return;
      const news = limitNews(previous, next);
      const reporter = lastReporterRef.current ?? sessionsRef.current[0]?.internalId;
      if (news && reporter) notify(reporter, news);
    };
    const unsubscribeUsage = bridgeCall('onSessionUsage', receiveUsage);
    const unsubscribeLimits = bridgeCall('onRateLimits', receiveLimits);
    // Events that arrived before the answer are newer than it: they win.
    bridgeCall('getUsage')
      ?.then((result) => {
        if (!live) return;
        const loaded = usageFrom(result);
        for (const [id, u] of usageRef.current) loaded.sessions.set(id, u);
        usageRef.current = loaded.sessions;
        setUsage(loaded.sessions);
        if (!limitsRef.current && loaded.limits) {
          limitsRef.current = loaded.limits;
          setLimits(loaded.limits);
        }
      })
      .catch((error: unknown) => {
        logger.error('Failed to load token usage', { error: String(error) });
      });
    return () => {
      live = false;
      unsubscribeUsage?.();
      unsubscribeLimits?.();
    };
  }, []);

  useEffect(() => {
    let live = true;
    void loadPrices().then((loaded) => {
      if (live) setPrices(loaded);
    });
    return () => {
      live = false;
    };
  }, []);

  /** The prices the Settings dialog saved, in effect at once. */
  const showSettings = useCallback((settings: AppSettings | undefined) => {
    setPrices(pricesFromSetting(settings?.token_prices));
  }, []);

  return { usage, limits, prices, showSettings };
}
