import { useCallback, useEffect, useRef, useState } from 'react';
import { bridgeCall } from '../../bridge/bridgeCall';
import type { UiSession } from '../../bridge/types';
import { createRendererLogger } from '../../bridge/rendererLogger';
import { readNotificationsOn, writeNotificationsOn } from './notificationSetting';
import {
  countNeedingUser,
  notificationFor,
  parseSessionStatus,
  statusMapFrom,
  windowTitle,
  type SessionStatus,
} from './sessionStatus';

const logger = createRendererLogger('SessionStatus');

interface Options {
  sessions: UiSession[];
  /** The session whose terminal is shown, or null. */
  shownSessionId: string | null;
  /** Shows a session, as a click on it in the sidebar does. */
  onShowSession: (internalId: string) => void;
}

function windowFocused(): boolean {
  return document.visibilityState === 'visible' && document.hasFocus();
}

function activatedId(payload: unknown): string | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const id = (payload as { internalId?: unknown }).internalId;
  return typeof id === 'string' ? id : null;
}

/**
 * The live statuses of the agents and what follows from them: the window title counts the
 * sessions that need the user, a finished turn is acknowledged once the user sees it, and news
 * from a session out of view goes to the desktop (unless switched off).
 */
export function useSessionAttention({ sessions, shownSessionId, onShowSession }: Options) {
  const [statuses, setStatuses] = useState<ReadonlyMap<string, SessionStatus>>(() => new Map());
  const [notificationsOn, setNotificationsOnState] = useState(() =>
    readNotificationsOn(window.localStorage),
  );

  // Read by the event handlers, which subscribe once.
  const statusesRef = useRef(statuses);
  const sessionsRef = useRef(sessions);
  const shownRef = useRef(shownSessionId);
  const notifyRef = useRef(notificationsOn);
  const showRef = useRef(onShowSession);
  useEffect(() => {
    sessionsRef.current = sessions;
    shownRef.current = shownSessionId;
    notifyRef.current = notificationsOn;
    showRef.current = onShowSession;
  }, [sessions, shownSessionId, notificationsOn, onShowSession]);

  useEffect(() => {
    let live = true;
    const receive = (payload: unknown) => {
      const next = parseSessionStatus(payload);
      if (!next) return;
      const previous = statusesRef.current.get(next.internalId);
      const updated = new Map(statusesRef.current);
      updated.set(next.internalId, next);
      statusesRef.current = updated;
      setStatuses(updated);

      const inView = shownRef.current === next.internalId && windowFocused();
      if (inView || !notifyRef.current) return;
      const session = sessionsRef.current.find((s) => s.internalId === next.internalId);
      if (!session) return;
      const news = notificationFor(previous, next, session.label);
      if (!news) return;
      bridgeCall('notifySession', next.internalId, news.title, news.body)?.catch(
        (error: unknown) => {
          logger.warn('Desktop notification failed', { error: String(error) });
        },
      );
    };
    const unsubscribe = bridgeCall('onSessionStatus', receive);
    // Events that arrived before the answer are newer than it: they win.
    bridgeCall('getSessionStatuses')
      ?.then((result) => {
        if (!live) return;
        const loaded = statusMapFrom(result);
        for (const [id, s] of statusesRef.current) loaded.set(id, s);
        statusesRef.current = loaded;
        setStatuses(loaded);
      })
      .catch((error: unknown) => {
        logger.error('Failed to load session statuses', { error: String(error) });
      });
    const unsubscribeActivated = bridgeCall('onSessionActivated', (payload) => {
      const id = activatedId(payload);
      if (id) showRef.current(id);
    });
    return () => {
      live = false;
      unsubscribe?.();
      unsubscribeActivated?.();
    };
  }, []);

  // A finished turn counts as seen once its session is shown in a focused window.
  const acknowledgeShown = useCallback(() => {
    const id = shownRef.current;
    if (!id || statusesRef.current.get(id)?.status !== 'done' || !windowFocused()) return;
    bridgeCall('acknowledgeSessionStatus', id)?.catch((error: unknown) => {
      logger.warn('Acknowledging a finished turn failed', { error: String(error) });
    });
  }, []);
  useEffect(() => {
    acknowledgeShown();
  }, [shownSessionId, statuses, acknowledgeShown]);
  useEffect(() => {
    window.addEventListener('focus', acknowledgeShown);
    return () => {
      window.removeEventListener('focus', acknowledgeShown);
    };
  }, [acknowledgeShown]);

  const needing = countNeedingUser(
    statuses,
    sessions.map((s) => s.internalId),
  );
  useEffect(() => {
    document.title = windowTitle(needing);
  }, [needing]);

  const setNotificationsOn = useCallback((on: boolean) => {
    writeNotificationsOn(window.localStorage, on);
    setNotificationsOnState(on);
  }, []);

  return { statuses, notificationsOn, setNotificationsOn };
}
