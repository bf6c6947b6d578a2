import { useCallback, useEffect, useReducer } from 'react';
import { bridgeCall } from '../../bridge/bridgeCall';
import type { UiSession } from '../../bridge/types';
import { createRendererLogger } from '../../bridge/rendererLogger';

const logger = createRendererLogger('useSessions');

function createdAtMs(session: UiSession): number {
  const ms = Date.parse(session.createdAt);
  return Number.isNaN(ms) ? 0 : ms;
}

/** Newest first; the sort is stable, so equal times keep the backend's order. */
export function sortSessions(sessions: UiSession[]): UiSession[] {
  return [...sessions].sort((a, b) => createdAtMs(b) - createdAtMs(a));
}

/**
 * The incoming list wins, except that an agent id this window already knows is never replaced
 * by a missing one: an update may be built before the id was captured.
 */
export function mergeSessions(current: UiSession[], incoming: UiSession[]): UiSession[] {
  if (current.length === 0) return incoming;
  const known = new Map(current.map((session) => [session.internalId, session]));
  return incoming.map((session) => {
    const previous = known.get(session.internalId);
    if (!session.codexId && previous?.codexId) {
      return { ...session, codexId: previous.codexId };
    }
    return session;
  });
}

export interface SessionsState {
  sessions: UiSession[];
  activeId: string | null;
}

export type SessionsAction =
  | { type: 'received'; sessions: UiSession[] }
  | { type: 'remove'; id: string }
  | { type: 'select'; id: string | null };

/** A load or update never clears or moves `activeId`, even when its session has gone. */
export function sessionsReducer(state: SessionsState, action: SessionsAction): SessionsState {
  switch (action.type) {
    case 'received': {
      const sorted = sortSessions(action.sessions);
      return {
        sessions: mergeSessions(state.sessions, sorted),
        activeId: state.activeId ?? sorted[0]?.internalId ?? null,
      };
    }
    case 'remove': {
      const sessions = state.sessions.filter((session) => session.internalId !== action.id);
      const activeId =
        state.activeId === action.id ? (sessions[0]?.internalId ?? null) : state.activeId;
      return { sessions, activeId };
    }
    case 'select':
      return { ...state, activeId: action.id };
  }
}

function sessionList(payload: unknown): UiSession[] | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const list = (payload as { sessions?: unknown }).sessions;
  if (!Array.isArray(list)) return null;
  // Entries the bridge could not convert are not sessions and cannot be shown or selected.
  return list.filter(
    (entry): entry is UiSession =>
      typeof entry === 'object' &&
      entry !== null &&
      typeof (entry as { internalId?: unknown }).internalId === 'string',
  );
}

/** The window's copy of the session list, kept current by "sessions-updated". */
export function useSessions() {
  const [state, dispatch] = useReducer(sessionsReducer, { sessions: [], activeId: null });

  useEffect(() => {
    const receive = (payload: unknown) => {
      const sessions = sessionList(payload);
      if (sessions) dispatch({ type: 'received', sessions });
    };
    bridgeCall('loadSessions')
      ?.then(receive)
      .catch((error: unknown) => {
        logger.error('Failed to load sessions', { error: String(error) });
      });
    const unsubscribe = bridgeCall('onSessionsUpdated', receive);
    return () => {
      unsubscribe?.();
    };
  }, []);

  const setActiveId = useCallback((id: string | null) => {
    dispatch({ type: 'select', id });
  }, []);
  const removeSession = useCallback((id: string) => {
    dispatch({ type: 'remove', id });
  }, []);

  return { sessions: state.sessions, activeId: state.activeId, setActiveId, removeSession };
}
