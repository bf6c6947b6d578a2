import type { EarlyOutput } from './earlyOutput';
import type { EarlySessions } from './earlySessions';
import type { ShellAdapter } from './shellAdapter';
import type {
  CodexApi,
  CommandResult,
  FileDiffResult,
  FileName,
  GitRepositoryInfo,
  RemoteFolderCheck,
  LoadSessionsResult,
  SettingsResult,
  SessionChangesPayload,
  SessionChangesResult,
  StartResult,
  TerminalDataPayload,
  Unsubscribe,
} from './types';

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * Converts one backend record; anything without a string `internal_id` is not a session record
 * and passes through untouched, so a malformed entry can never make a whole list fail.
 */
export function toUiSession(entry: unknown): unknown {
  if (!isRecord(entry) || typeof entry.internal_id !== 'string') {
    return entry;
  }
  return {
    internalId: entry.internal_id,
    codexId: entry.codex_id ?? null,
    label: entry.label,
    createdAt: entry.created_at,
    lastUsedAt: entry.last_used_at,
    workingDir: entry.working_dir,
    mode: entry.mode,
    autoBootstrap: entry.auto_bootstrap,
    searchEnabled: entry.search_enabled,
    autoRunTabs: entry.auto_run_tabs ?? false,
    runTabsInstructed: entry.run_tabs_instructed ?? false,
    streamRunOutput: entry.stream_run_output ?? false,
    streamIntervalMs: entry.stream_interval_ms ?? 4000,
    streamErrorsOnly: entry.stream_errors_only ?? false,
    // Only sessions created in a git worktree of their own carry these.
    ...(typeof entry.worktree_path === 'string'
      ? {
          worktreePath: entry.worktree_path,
          worktreeBranch: entry.worktree_branch,
          worktreeRepo: entry.worktree_repo,
        }
      : {}),
    ...(typeof entry.remote === 'string' ? { remote: entry.remote } : {}),
  };
}

/** Converts the `sessions` list of a load result or a "sessions-updated" payload. */
export function convertSessionList(result: unknown): unknown {
  if (!isRecord(result) || !Array.isArray(result.sessions)) {
    return result;
  }
  return { ...result, sessions: result.sessions.map(toUiSession) };
}

/** Start commands answer with `internal_id`; callers read `internalId`. */
export function withInternalId(result: unknown): StartResult {
  if (isRecord(result) && typeof result.internal_id === 'string' && !('internalId' in result)) {
    result.internalId = result.internal_id;
  }
  return result as StartResult;
}

export function folderFromPicker(picked: string | string[] | null | undefined): string | null {
  if (Array.isArray(picked)) {
    return picked[0] ?? null;
  }
  return picked ?? null;
}

export function modeChangeText(mode: string): string {
  if (mode === 'dangerous') {
    return [
      'You are switching this session to Dangerous mode.',
      'Codex will be restarted using --dangerously-bypass-approvals-and-sandbox.',
      'It will no longer ask for approvals or sandbox risky actions.',
    ].join('\n');
  }
  return 'Switch back to Normal mode? Codex will restart without bypass flags.';
}

export const WORKING_DIR_CHANGE_TEXT =
  'Changing the startup folder will restart Codex for this session. Continue?';

/** Builds the bridge over a shell; the bridge keeps no state besides listener registrations. */
/** The answer of list_ssh_hosts: its host names, nothing else; none for anything malformed. */
export function sshHostList(result: unknown): { hosts: string[] } {
  const hosts = isRecord(result) && Array.isArray(result.hosts) ? result.hosts : [];
  return { hosts: hosts.filter((h): h is string => typeof h === 'string') };
}

/** A file's name as the commands take it: the exact bytes win over the text when there are any. */
function fileArgs(file: FileName): { path: string; pathBytes?: string } {
  return file.pathBytes === undefined
    ? { path: file.path }
    : { path: file.path, pathBytes: file.pathBytes };
}

/** What the page's entry asked for and recorded before the view was evaluated. */
export interface Early {
  sessions?: EarlySessions;
  output?: EarlyOutput;
}

/**
 * `early.sessions`, when given, answers the first `loadSessions` with the list the page's entry
 * asked for; `early.output` is the terminal output it recorded, for `takeEarlyOutput`.
 */
export function createCodexApi(shell: ShellAdapter, early?: Early): CodexApi {
  const call = (cmd: string, args: Record<string, unknown> = {}) =>
    shell.invoke(cmd, args) as Promise<CommandResult>;

  // The remover is handed out at once, but the shell registers asynchronously: removal waits
  // for the registration, so a listener removed straight after being added is still removed.
  const subscribe = (event: string, callback: (payload: unknown) => unknown): Unsubscribe => {
    const registration = shell.listen(event, callback);
    return () => {
      void registration.then((remove) => {
        remove();
      });
    };
  };

  // Renderer-log sends go out on their own and nothing waits for their answer, so they do not
  // count as calls waiting.
  let logSendsWaiting = 0;
  const logSend = (promise: Promise<unknown>) => {
    logSendsWaiting++;
    return promise.finally(() => {
      logSendsWaiting--;
    });
  };

  return {
    loadSessions: async () =>
      convertSessionList(
        await (early?.sessions?.take() ?? shell.invoke('load_sessions', {})),
      ) as LoadSessionsResult,
    startNewSession: async (payload) =>
      withInternalId(await shell.invoke('start_new_session', { payload })),
    startNewSessionWithGuid: async (payload) =>
      withInternalId(await shell.invoke('start_new_session', { payload })),
    resumeSession: (internalId) => call('resume_session', { internalId }),
    changeSessionMode: (internalId, mode) => call('change_session_mode', { internalId, mode }),
    changeSessionSearch: (internalId, searchEnabled) =>
      call('change_session_search', { internalId, searchEnabled }),
    changeSessionAutoRunTabs: (internalId, enabled) =>
      call('change_session_auto_run_tabs', { internalId, enabled }),
    changeSessionStreamOutput: (internalId, streamRunOutput, streamIntervalMs, streamErrorsOnly) =>
      call('change_session_stream_output', {
        internalId,
        streamRunOutput,
        streamIntervalMs,
        streamErrorsOnly,
      }),
    changeSessionWorkingDir: (internalId, workingDir) =>
      call('change_session_working_dir', { internalId, workingDir }),
    updateSessionIntegrations: (workingDir, config, secrets) =>
      call('update_session_integrations', { workingDir, config, secrets }),
    renameSession: (internalId, label) => call('rename_session', { internalId, label }),
    loadProjectConfig: (workingDir) => call('load_project_config', { workingDir }),
    sendTerminalInput: (internalId, data) => call('send_terminal_input', { internalId, data }),
    sendTerminalResize: (internalId, cols, rows) =>
      call('resize_terminal', { internalId, cols, rows }),
    ensureSessionRunning: (internalId) => call('ensure_session_running', { internalId }),
    inspectSessions: () => shell.invoke('inspect_sessions', {}),
    logRenderer: (scope, msg, ctx) =>
      logSend(
        shell.invoke('log_renderer', ctx === undefined ? { scope, msg } : { scope, msg, ctx }),
      ),
    logRendererBatch: (entries) => logSend(shell.invoke('log_renderer_batch', { entries })),
    restartSession: (internalId) => call('restart_session', { internalId }),
    stopAllSessions: () => call('stop_all_sessions'),
    deleteSession: (internalId) => call('delete_session', { internalId }),
    getSessionLog: async (internalId, maxBytes) =>
      shell.readSessionLog
        ? { data: await shell.readSessionLog(internalId, maxBytes) }
        : shell.invoke(
            'get_session_log',
            maxBytes === undefined ? { internalId } : { internalId, maxBytes },
          ),
    getSessionLogSize: (internalId) => shell.invoke('get_session_log_size', { internalId }),
    startTerminalTask: async ({ command, workingDir, label, ownerSessionId }) =>
      withInternalId(
        await shell.invoke('start_terminal_task', {
          payload: {
            command,
            working_dir: workingDir,
            label,
            owner_session_id: ownerSessionId ?? null,
          },
        }),
      ),
    stopTerminalTask: (internalId) => call('stop_terminal_task', { internalId }),
    inspectGitRepository: async (workingDir) =>
      (await shell.invoke('inspect_git_repository', { workingDir })) as GitRepositoryInfo,
    checkRemoteFolder: async (remote, workingDir) =>
      (await shell.invoke('check_remote_folder', { remote, workingDir })) as RemoteFolderCheck,
    listSshHosts: async () => sshHostList(await shell.invoke('list_ssh_hosts', {})),
    startWorktreeSession: async (payload, branch, base, requestId) =>
      withInternalId(
        await shell.invoke('start_worktree_session', { payload, branch, base, requestId }),
      ),
    cancelWorktreeStart: (requestId) => call('cancel_worktree_start', { requestId }),
    deleteSessionAndWorktree: (internalId) => call('delete_session_and_worktree', { internalId }),
    quitApp: () => shell.invoke('quit_app', {}),
    pickWorkingDirectory: async () => ({
      path: folderFromPicker(await shell.pickFolder({ title: 'Choose a startup folder' })),
    }),
    confirmModeChange: (mode) =>
      Promise.resolve({ confirmed: window.confirm(modeChangeText(mode)) }),
    confirmWorkingDirChange: () =>
      Promise.resolve({ confirmed: window.confirm(WORKING_DIR_CHANGE_TEXT) }),
    notifyRendererReady: () => Promise.resolve(),
    onSessionsUpdated: (callback) =>
      subscribe('sessions-updated', (payload) => {
        callback(
          isRecord(payload) && Array.isArray(payload.sessions)
            ? { sessions: payload.sessions.map(toUiSession) }
            : payload,
        );
      }),
    onSessionError: (callback) => subscribe('session-error', callback),
    onTerminalData: (callback) =>
      subscribe('terminal-data', (payload) => callback(payload as TerminalDataPayload)),
    onTerminalReset: (callback) => subscribe('terminal-reset', callback),
    takeEarlyOutput: () => early?.output?.take(),
    getSessionStatuses: () => shell.invoke('get_session_statuses', {}),
    acknowledgeSessionStatus: (internalId) => call('acknowledge_session_status', { internalId }),
    notifySession: (internalId, title, body) => call('notify_session', { internalId, title, body }),
    showTerminal: (internalId) => call('show_terminal', { internalId }),
    callsWaiting: () => Math.max(0, (shell.callsWaiting?.() ?? 0) - logSendsWaiting),
    onSessionStatus: (callback) => subscribe('session-status', callback),
    onSessionActivated: (callback) => subscribe('session-activated', callback),
    sendAgentMessage: (internalId, text) => call('send_agent_message', { internalId, text }),
    onAgentRunRequest: (callback) =>
      subscribe('agent-run-request', (payload) => {
        if (
          isRecord(payload) &&
          typeof payload.internalId === 'string' &&
          typeof payload.command === 'string'
        ) {
          callback({ internalId: payload.internalId, command: payload.command });
        }
      }),
    getSettings: async () => (await shell.invoke('get_settings', {})) as SettingsResult,
    updateSettings: async (changes) =>
      (await shell.invoke('update_settings', { settings: changes })) as SettingsResult,
    onAgentTranscript: (callback) =>
      subscribe('agent-transcript', (payload) => {
        if (
          isRecord(payload) &&
          typeof payload.internalId === 'string' &&
          typeof payload.following === 'boolean'
        ) {
          callback({ internalId: payload.internalId, following: payload.following });
        }
      }),
    getUsage: () => shell.invoke('get_usage', {}),
    onSessionUsage: (callback) => subscribe('session-usage', callback),
    onRateLimits: (callback) => subscribe('rate-limits', callback),
    writeClipboard: async (text, primary = false) =>
      shell.writeClipboard ? await shell.writeClipboard(text, primary) : false,
    readClipboard: async (primary = false) => {
      const text = shell.readClipboard ? await shell.readClipboard(primary) : null;
      return typeof text === 'string' ? text : null;
    },
    getFollowedTranscripts: async () => {
      const answer = await shell.invoke('get_followed_transcripts', {});
      const ids = isRecord(answer) ? answer.internalIds : undefined;
      return Array.isArray(ids) ? ids.filter((id): id is string => typeof id === 'string') : [];
    },
    getSessionChanges: async (internalId, scope) =>
      (await shell.invoke('get_session_changes', { internalId, scope })) as SessionChangesResult,
    getFileDiff: async (internalId, scope, file) =>
      (await shell.invoke('get_file_diff', {
        internalId,
        scope,
        ...fileArgs(file),
      })) as FileDiffResult,
    revertFileChange: (internalId, scope, file) =>
      call('revert_file_change', { internalId, scope, ...fileArgs(file) }),
    undoRevert: (internalId, file) => call('undo_revert', { internalId, ...fileArgs(file) }),
    onSessionChanges: (callback) =>
      subscribe('session-changes', (payload) => {
        if (
          isRecord(payload) &&
          typeof payload.internalId === 'string' &&
          isRecord(payload.totals)
        ) {
          callback(payload as unknown as SessionChangesPayload);
        }
      }),
  };
}
