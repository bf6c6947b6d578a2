import type { EarlyTerminal } from './earlyOutput';

export type SessionMode = 'normal' | 'dangerous';

/** A session as the UI sees it: the backend's record with camelCase keys. */
export interface UiSession {
  internalId: string;
  codexId: string | null;
  label: string;
  createdAt: string;
  lastUsedAt: string;
  workingDir: string;
  mode: SessionMode;
  autoBootstrap: boolean;
  searchEnabled: boolean;
  autoRunTabs: boolean;
  runTabsInstructed: boolean;
  streamRunOutput: boolean;
  streamIntervalMs: number;
  streamErrorsOnly: boolean;
  /** Present only for a session working in a git worktree of its own. */
  worktreePath?: string;
  worktreeBranch?: string;
  /** The main folder of the repository the worktree belongs to. */
  worktreeRepo?: string;
  /** Present only for a session whose agent runs on another machine: the host as typed. */
  remote?: string;
}

/** A folder on another machine, as listed over ssh by the folder check. */
export interface RemoteFolderCheck {
  ok: boolean;
  error?: string;
  entries?: string[];
  truncated?: boolean;
}

/** The fields callers read from a command result; everything else is passed through untouched. */
export interface CommandResult {
  ok?: boolean;
  error?: string | null;
  [key: string]: unknown;
}

export interface StartResult extends CommandResult {
  internalId?: string;
}

export interface EnsureRunningResult extends CommandResult {
  /** The backend has just started the agent. */
  resumed?: boolean;
  /** It was started as a new conversation: the session had no Codex id to resume. */
  fresh?: boolean;
  /** The agent could not be started; `error` says why and the session's status shows it. */
  startFailed?: boolean;
}

/** The application's settings (settings.json) as the backend stores them. */
export interface AppSettings {
  /** The program that runs the agents; "" means `codex` along PATH. */
  codex_command: string;
  /** Prices per million tokens for cost estimates: all three, or an empty object for none. */
  token_prices?: { input: number; cached_input: number; output: number } | Record<string, never>;
  [key: string]: unknown;
}

/** Answer of get_settings and update_settings. */
export interface SettingsResult extends CommandResult {
  settings?: AppSettings;
  /** Environment variables that override settings: PAVORA_CODEX, null when unset. */
  environment?: Record<string, string | null>;
}

export interface LoadSessionsResult {
  sessions?: unknown[];
  [key: string]: unknown;
}

export interface LoadProjectConfigResult extends CommandResult {
  config?: unknown;
}

/** Whether a folder lies in a git repository, for the new-session dialog's worktree option. */
export interface GitRepositoryInfo {
  isRepository: boolean;
  /** The branch checked out there; null when detached. */
  branch: string | null;
  /** The repository's main folder. */
  repository: string | null;
  /** Where new worktrees go, beside the repository. */
  worktreesFolder: string | null;
  error: string | null;
}

export type ContextMap = Record<string, unknown>;

export interface RendererLogEntry {
  scope: string;
  msg: string;
  ctx?: ContextMap;
}

/** "agent-run-request": a run request read from an agent's transcript. */
export interface AgentRunRequestPayload {
  internalId: string;
  command: string;
}

/** "agent-transcript": whether the backend follows an agent's transcript for run requests. */
export interface AgentTranscriptPayload {
  internalId: string;
  following: boolean;
}

export interface TerminalDataPayload {
  internalId: string;
  data: string;
}

export interface TaskRequest {
  command: string;
  workingDir: string;
  label: string;
  ownerSessionId?: string | null;
}

export type Unsubscribe = () => void;

export interface CodexApi {
  loadSessions: () => Promise<LoadSessionsResult>;
  startNewSession: (payload: Record<string, unknown>) => Promise<StartResult>;
  startNewSessionWithGuid: (payload: Record<string, unknown>) => Promise<StartResult>;
  resumeSession: (internalId: string) => Promise<CommandResult>;
  changeSessionMode: (internalId: string, mode: SessionMode) => Promise<CommandResult>;
  changeSessionSearch: (internalId: string, searchEnabled: boolean) => Promise<CommandResult>;
  changeSessionAutoRunTabs: (internalId: string, enabled: boolean) => Promise<CommandResult>;
  changeSessionStreamOutput: (
    internalId: string,
    streamRunOutput: boolean,
    streamIntervalMs: number,
    streamErrorsOnly: boolean,
  ) => Promise<CommandResult>;
  changeSessionWorkingDir: (internalId: string, workingDir: string) => Promise<CommandResult>;
  updateSessionIntegrations: (
    workingDir: string,
    config: unknown,
    secrets: Record<string, string>,
  ) => Promise<CommandResult>;
  renameSession: (internalId: string, label: string) => Promise<CommandResult>;
  loadProjectConfig: (workingDir: string) => Promise<LoadProjectConfigResult>;
  sendTerminalInput: (internalId: string, data: string) => Promise<CommandResult>;
  sendTerminalResize: (internalId: string, cols: number, rows: number) => Promise<CommandResult>;
  ensureSessionRunning: (internalId: string) => Promise<EnsureRunningResult>;
  inspectSessions: () => Promise<unknown>;
  logRenderer: (scope: string, msg: string, ctx?: ContextMap) => Promise<unknown>;
  /** Several renderer-log entries in one call, written in order. */
  logRendererBatch: (entries: RendererLogEntry[]) => Promise<unknown>;
  restartSession: (internalId: string) => Promise<CommandResult>;
  stopAllSessions: () => Promise<CommandResult>;
  deleteSession: (internalId: string) => Promise<CommandResult>;
  /** The whole log, or with `maxBytes` only its last bytes from where a line begins. */
  getSessionLog: (internalId: string, maxBytes?: number) => Promise<unknown>;
  getSessionLogSize: (internalId: string) => Promise<unknown>;
  startTerminalTask: (request: TaskRequest) => Promise<StartResult>;
  stopTerminalTask: (internalId: string) => Promise<CommandResult>;
  inspectGitRepository: (workingDir: string) => Promise<GitRepositoryInfo>;
  /** Lists `workingDir` on the host `remote` over ssh (never asking a question). */
  checkRemoteFolder: (remote: string, workingDir: string) => Promise<RemoteFolderCheck>;
  /** The Host entries of the user's ~/.ssh/config (and the files it includes). */
  listSshHosts: () => Promise<{ hosts: string[] }>;
  /**
   * Creates the worktree, then the session in it; `base` undefined means the current branch.
   * With a `requestId`, cancelWorktreeStart can call the creation off while git runs.
   */
  startWorktreeSession: (
    payload: Record<string, unknown>,
    branch: string,
    base?: string,
    requestId?: string,
  ) => Promise<StartResult>;
  /**
   * Calls off the creation started with `requestId`: it then answers ok false with "Worktree
   * creation cancelled; nothing was kept.". Ok false when it is no longer under way (its own
   * answer is then on its way).
   */
  cancelWorktreeStart: (requestId: string) => Promise<CommandResult>;
  /**
   * Refused (ok false, the reason in `error`) while the worktree has uncommitted changes, files
   * git ignores, a lock or submodules; the branch always stays.
   */
  deleteSessionAndWorktree: (internalId: string) => Promise<CommandResult>;
  quitApp: () => Promise<unknown>;
  pickWorkingDirectory: () => Promise<{ path: string | null }>;
  confirmModeChange: (mode: string) => Promise<{ confirmed: boolean }>;
  confirmWorkingDirChange: () => Promise<{ confirmed: boolean }>;
  notifyRendererReady: () => Promise<void>;
  onSessionsUpdated: (callback: (payload: unknown) => void) => Unsubscribe;
  onSessionError: (callback: (payload: unknown) => void) => Unsubscribe;
  /**
   * The callback may return a promise while it cannot take more output: the shell then holds
   * back further events until it settles, and the programs writing output wait meanwhile.
   */
  onTerminalData: (callback: (payload: TerminalDataPayload) => unknown) => Unsubscribe;
  onTerminalReset: (callback: (payload: unknown) => void) => Unsubscribe;
  /**
   * The terminal events that came before the terminal view listened, per terminal; given once
   * (undefined after, or when nothing recorded them). Take it in the task that subscribes.
   */
  takeEarlyOutput: () => EarlyTerminal[] | undefined;
  /**
   * The terminal the view shows (null: none). The shell hands the others' output over a few
   * times a second, joined, instead of as it comes.
   */
  showTerminal: (internalId: string | null) => Promise<CommandResult>;
  /**
   * How many calls to the shell, from anywhere in the page, wait for an answer that something
   * waits for (renderer-log sends are left out); the terminal view keeps its writes short
   * meanwhile.
   */
  callsWaiting: () => number;
  /** Live statuses of every started agent: {statuses: [session-status payloads]}. */
  getSessionStatuses: () => Promise<unknown>;
  /** The user has looked at the session: its "done" becomes "idle". */
  acknowledgeSessionStatus: (internalId: string) => Promise<CommandResult>;
  /** One desktop notification per session; a newer one replaces the older. */
  notifySession: (internalId: string, title: string, body: string) => Promise<CommandResult>;
  onSessionStatus: (callback: (payload: unknown) => void) => Unsubscribe;
  /** The user activated a notification: {internalId} of the session to show. */
  onSessionActivated: (callback: (payload: unknown) => void) => Unsubscribe;
  /** Types a message into the agent the way it accepts one (paste, then submit, once ready). */
  sendAgentMessage: (internalId: string, text: string) => Promise<CommandResult>;
  onAgentRunRequest: (callback: (payload: AgentRunRequestPayload) => void) => Unsubscribe;
  onAgentTranscript: (callback: (payload: AgentTranscriptPayload) => void) => Unsubscribe;
  getSettings: () => Promise<SettingsResult>;
  /** Changes the given keys (null: back to the default); refused whole when one is bad. */
  updateSettings: (changes: Record<string, unknown>) => Promise<SettingsResult>;
  /** {sessions: [session-usage payloads], rateLimits: rate-limits payload or null}. */
  getUsage: () => Promise<unknown>;
  onSessionUsage: (callback: (payload: unknown) => void) => Unsubscribe;
  onRateLimits: (callback: (payload: unknown) => void) => Unsubscribe;
  /**
   * Puts text on the desktop's clipboard, or with `primary` on the X primary selection (what a
   * middle click pastes); false when the shell has no clipboard.
   */
  writeClipboard: (text: string, primary?: boolean) => Promise<boolean>;
  /** The text on the clipboard (or the primary selection); null when there is none. */
  readClipboard: (primary?: boolean) => Promise<string | null>;
  /** The sessions whose transcripts are followed now (what "agent-transcript" announced). */
  getFollowedTranscripts: () => Promise<string[]>;
  /** Files the session's agent changed in `scope`; the backend runs git, the page never does. */
  getSessionChanges: (internalId: string, scope: ChangeScope) => Promise<SessionChangesResult>;
  getFileDiff: (internalId: string, scope: ChangeScope, file: FileName) => Promise<FileDiffResult>;
  /** Puts one file back as the scope's baseline has it; undoRevert brings the content back. */
  revertFileChange: (
    internalId: string,
    scope: ChangeScope,
    file: FileName,
  ) => Promise<CommandResult>;
  undoRevert: (internalId: string, file: FileName) => Promise<CommandResult>;
  /** A session's totals since its first baseline, after each turn and each refresh. */
  onSessionChanges: (callback: (payload: SessionChangesPayload) => void) => Unsubscribe;
}

/** What the changes are counted from: the first baseline, the latest turn, the branch base. */
export type ChangeScope = 'session' | 'turn' | 'branch';

export interface ChangeTotals {
  files: number;
  added: number;
  removed: number;
}

/**
 * A file in a session's folder. `path` is its name as text; a name that is not UTF-8 also has
 * `pathBytes`, its exact bytes in base64, which is what names it to the backend.
 */
export interface FileName {
  path: string;
  pathBytes?: string;
}

export interface ChangedFile extends FileName {
  oldPath: string | null;
  oldPathBytes?: string;
  status: 'added' | 'modified' | 'deleted' | 'renamed';
  added: number;
  removed: number;
  binary: boolean;
}

export interface SessionChangesResult {
  ok: boolean;
  error: string | null;
  scope?: ChangeScope;
  files?: ChangedFile[];
  totals?: ChangeTotals;
  /** Why there is nothing to compare yet (no baseline, no turn). */
  note?: string | null;
  /** What the snapshots left out (files over 10 MiB). */
  notes?: string[];
}

export interface DiffLineData {
  kind: 'context' | 'added' | 'removed';
  oldLine: number | null;
  newLine: number | null;
  text: string;
  noNewline: boolean;
}

export interface DiffHunkData {
  oldStart: number;
  oldLines: number;
  newStart: number;
  newLines: number;
  section: string;
  lines: DiffLineData[];
}

export interface FileDiffResult {
  ok: boolean;
  error: string | null;
  path?: string;
  pathBytes?: string;
  oldPath?: string | null;
  status?: ChangedFile['status'] | null;
  binary?: boolean;
  truncated?: boolean;
  vanished?: boolean;
  note?: string | null;
  hunks?: DiffHunkData[];
}

export interface SessionChangesPayload {
  internalId: string;
  totals: ChangeTotals;
}

export type Platform = 'darwin' | 'win32' | 'linux' | 'unknown';

export interface CodexEnv {
  platform: Platform;
  versions: Record<string, never>;
}

declare global {
  interface Window {
    // Partial because every caller checks that a method exists before using it.
    codexApi?: Partial<CodexApi>;
    codexEnv?: CodexEnv;
  }
}
