import { bridgeCall, hasBridge } from '../../bridge/bridgeCall';
import type { ContextMap, UiSession } from '../../bridge/types';
import type { TabEntry } from '../tabs/tabs';
import type { ToastTone } from '../toasts/useToasts';

/**
 * A request to run a command in a run tab: from the terminal view ("pvr-run-command" and its
 * queue) or from any other source that names the session it is for.
 */
export interface RunRequest {
  command?: unknown;
  sessionId?: unknown;
  source?: unknown;
}

export interface RunRequestContext {
  currentSession: UiSession | null;
  sessionsById: Map<string, UiSession>;
  addToast: (message: string, tone?: ToastTone) => void;
  /** Adds the run tab; selects it (with its owner) when `select` is true. */
  openRunTab: (tab: TabEntry, select: boolean) => void;
  log: (msg: string, ctx: ContextMap) => void;
}

export function runTab(taskId: string, command: string, owner: UiSession): TabEntry {
  return {
    id: taskId,
    ptyId: taskId,
    type: 'run',
    title: command,
    command,
    ownerSessionId: owner.internalId,
    workingDir: owner.workingDir,
  };
}

/**
 * Starts the command in a task terminal for the session the request names (or the current one)
 * and opens a run tab for it. Every request starts a new task, also for a command that already
 * has a tab.
 */
export async function handleRunRequest(
  request: RunRequest,
  context: RunRequestContext,
): Promise<void> {
  const { currentSession, sessionsById, addToast, log } = context;
  const command = typeof request.command === 'string' ? request.command.trim() : '';
  const requested = typeof request.sessionId === 'string' ? request.sessionId : null;
  const received = {
    command,
    sessionId: requested,
    activeSessionId: currentSession?.internalId ?? null,
    sessionsCount: sessionsById.size,
  };
  log('Run command event received', received);
  if (command === '') return;

  const target = (requested !== null ? sessionsById.get(requested) : undefined) ?? currentSession;
  const sessionId = target?.internalId;
  if (!target || sessionId === undefined || !hasBridge('startTerminalTask')) {
    log('Run command missing target session', received);
    addToast('Select a session before running a command.', 'error');
    return;
  }
  log('Start run tab request', { command, sessionId, workingDir: target.workingDir });
  try {
    const result = (await bridgeCall('startTerminalTask', {
      command,
      workingDir: target.workingDir,
      label: command,
      ownerSessionId: sessionId,
    })) ?? { ok: false };
    log('Start run tab response', {
      command,
      sessionId,
      ok: result.ok ?? false,
      internalId: result.internalId ?? null,
      error: result.error ?? null,
    });
    if (result.ok === true && result.internalId) {
      log('Creating run tab', {
        taskId: result.internalId,
        command,
        workingDir: target.workingDir,
        ownerSessionId: sessionId,
      });
      // A request read from the agent's transcript may come from a session the user is not
      // looking at: its tab opens beside it without taking the view away.
      const select = request.source !== 'codex' || sessionId === currentSession?.internalId;
      context.openRunTab(runTab(result.internalId, command, target), select);
      addToast(`Running: ${command}`, 'success');
    } else {
      addToast(result.error || 'Failed to run command', 'error');
    }
  } catch (error) {
    log('Start run tab failed', { command, sessionId, error: String(error) });
    addToast('Failed to run command', 'error');
  }
}
