import { bridgeCall } from '../../bridge/bridgeCall';
import type { SessionMode, UiSession } from '../../bridge/types';

// Settings changes wait for nothing but their bridge call: the shown values change with the next
// session update. Failures are left to the page's unhandled-rejection handler.

export function renameSession(session: UiSession, text: string): void {
  void bridgeCall('renameSession', session.internalId, text.trim() || 'Untitled');
}

export async function changeMode(session: UiSession, mode: SessionMode): Promise<void> {
  const answer = await bridgeCall('confirmModeChange', mode);
  if (answer?.confirmed) await bridgeCall('changeSessionMode', session.internalId, mode);
}

export async function changeFolder(session: UiSession): Promise<void> {
  const picked = await bridgeCall('pickWorkingDirectory');
  if (!picked?.path) return;
  const answer = await bridgeCall('confirmWorkingDirChange');
  if (answer?.confirmed)
    await bridgeCall('changeSessionWorkingDir', session.internalId, picked.path);
}

export function changeSearch(session: UiSession, on: boolean): void {
  void bridgeCall('changeSessionSearch', session.internalId, on);
}

export function changeAutoRunTabs(session: UiSession, on: boolean): void {
  void bridgeCall('changeSessionAutoRunTabs', session.internalId, on);
}

type StreamSettings = Pick<UiSession, 'streamRunOutput' | 'streamIntervalMs' | 'streamErrorsOnly'>;

/** The backend takes the three streaming settings together; the others keep their values. */
export function changeStream(session: UiSession, patch: Partial<StreamSettings>): void {
  const next = { ...session, ...patch };
  void bridgeCall(
    'changeSessionStreamOutput',
    session.internalId,
    next.streamRunOutput,
    next.streamIntervalMs,
    next.streamErrorsOnly,
  );
}
