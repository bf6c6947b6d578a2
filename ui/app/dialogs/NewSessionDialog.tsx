import { useState } from 'react';
import type { SessionMode } from '../../bridge/types';
import {
  emptyIntegrations,
  validateIntegrations,
  type FieldError,
  type IntegrationsConfig,
} from '../integrations/integrations';
import { bridgeCall, hasBridge } from '../../bridge/bridgeCall';
import { IntegrationFieldBlocks } from '../integrations/IntegrationFieldBlocks';
import { CheckBox, DialogFrame, ErrorList, TextField } from './DialogFrame';
import { GIT_COMMAND_TIMEOUT_MS } from '../worktree/gitTimeouts';
import { useGitRepository } from '../worktree/useGitRepository';
import { WorktreeOption } from '../worktree/WorktreeOption';
import { remoteFolderProblem } from '../remote/remoteFolder';
import { RunsOnField } from '../remote/RunsOnField';
import {
  initialWorktreeChoice,
  validateWorktree,
  worktreeRequest,
  type WorktreeChoice,
} from '../worktree/worktreeChoice';

export interface NewSessionDialogProps {
  open: boolean;
  onClose: () => void;
  onCreated: (internalId: string) => void;
  onError: (message: string) => void;
  importGuid?: boolean;
}

export interface NewSessionForm {
  name: string;
  workingDir: string;
  mode: SessionMode;
  autoBootstrap: boolean;
  searchEnabled: boolean;
  autoRunTabs: boolean;
  streamRunOutput: boolean;
  streamIntervalMs: number;
  streamErrorsOnly: boolean;
  codexGuid: string;
  /** Typed into the new agent once it is ready, when `autoBootstrap` is ticked. */
  firstMessage: string;
  /** The host the agent runs on; '' for this computer. */
  remote: string;
  integrations: IntegrationsConfig;
}

export function initialForm(): NewSessionForm {
  return {
    name: 'New session',
    workingDir: '',
    mode: 'normal',
    autoBootstrap: true,
    searchEnabled: false,
    autoRunTabs: false,
    streamRunOutput: false,
    streamIntervalMs: 4000,
    streamErrorsOnly: false,
    codexGuid: '',
    firstMessage: '',
    remote: '',
    integrations: emptyIntegrations(),
  };
}

const REQUEST_TIMEOUT_MS = 15000;
const TIMEOUT_MESSAGE = 'Request timed out. Please try again.';
const START_FAILED = 'Failed to start session. Please try again.';

let worktreeRequests = 0;
/** Names one worktree creation, so that the dialog's Cancel can call off that one. */
function nextWorktreeRequest(): string {
  worktreeRequests += 1;
  return `new-session-${Date.now().toString(36)}-${worktreeRequests.toString()}`;
}

// Only the GUID is trimmed: a folder of blanks is a (strange but) real folder name.
export function validateForm(form: NewSessionForm, importGuid: boolean): FieldError[] {
  const errors: FieldError[] = [];
  if (form.workingDir === '') {
    errors.push({ field: 'workingDir', message: 'Startup folder is required' });
  }
  const folderProblem = form.remote === '' ? null : remoteFolderProblem(form.workingDir);
  if (folderProblem !== null) errors.push({ field: 'workingDir', message: folderProblem });
  if (importGuid && form.codexGuid.trim() === '') {
    errors.push({ field: 'codexId', message: 'Codex GUID is required' });
  }
  return [...errors, ...validateIntegrations(form.integrations)];
}

/** The `payload` of start_new_session, keys in the order the backend documents them. */
export function buildStartRecord(form: NewSessionForm, importGuid: boolean) {
  const label = form.name || 'New session';
  return {
    label,
    working_dir: form.workingDir,
    mode: form.mode,
    auto_bootstrap: importGuid ? true : form.autoBootstrap,
    search_enabled: form.searchEnabled,
    auto_run_tabs: form.autoRunTabs,
    stream_run_output: form.streamRunOutput,
    stream_interval_ms: form.streamIntervalMs,
    stream_errors_only: form.streamErrorsOnly,
    integrations_config: { project_name: label, integrations: form.integrations },
    ...(importGuid ? { codex_id: form.codexGuid.trim() } : {}),
    ...(!importGuid && form.autoBootstrap && form.firstMessage.trim() !== ''
      ? { bootstrap_prompt: form.firstMessage }
      : {}),
    ...(form.remote !== '' ? { remote: form.remote } : {}),
  };
}

function withTimeout<T>(promise: Promise<T>, ms: number): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      reject(new Error(TIMEOUT_MESSAGE));
    }, ms);
  });
  return Promise.race([promise, timeout]).finally(() => {
    clearTimeout(timer);
  });
}

type Integration = Exclude<keyof IntegrationsConfig, 'git' | 'customMcp'>;

/**
 * Creates a session, or imports an existing Codex session by its GUID. The form stays mounted
 * while closed so its values survive between openings, also after a success.
 */
export function NewSessionDialog({
  open,
  onClose,
  onCreated,
  onError,
  importGuid = false,
}: NewSessionDialogProps) {
  const [form, setForm] = useState(initialForm);
  const [errors, setErrors] = useState<FieldError[]>([]);
  const [busy, setBusy] = useState(false);
  // While git makes a worktree (a large checkout, a slow hook) Cancel calls that creation off.
  const [creating, setCreating] = useState<string | null>(null);
  const [worktree, setWorktree] = useState<WorktreeChoice>(initialWorktreeChoice);
  // Importing resumes a conversation that belongs to its folder: no new worktree for it.
  // A folder on another machine is not one git can look at here.
  const repo = useGitRepository(form.workingDir, open && !importGuid && form.remote === '');

  if (!open) return null;

  const update = (patch: Partial<NewSessionForm>) => {
    setForm((current) => ({ ...current, ...patch }));
  };
  const updateIntegration = <K extends Integration>(
    key: K,
    patch: Partial<IntegrationsConfig[K]>,
  ) => {
    setForm((current) => ({
      ...current,
      integrations: {
        ...current.integrations,
        [key]: { ...current.integrations[key], ...patch },
      },
    }));
  };

  const browse = async () => {
    const picking = bridgeCall('pickWorkingDirectory');
    if (!picking) {
      setErrors([
        { field: 'form', message: 'Folder picker unavailable. Check preload/IPC wiring.' },
      ]);
      onError('Folder picker unavailable.');
      return;
    }
    const { path } = await picking;
    if (path) {
      update({ workingDir: path });
      setErrors((current) => current.filter((error) => error.field !== 'workingDir'));
    }
  };

  const create = async () => {
    const found = [
      ...validateForm(form, importGuid),
      ...validateWorktree(worktree, form.name, repo),
    ];
    setErrors(found);
    if (found.length > 0) return;
    setBusy(true);
    const formError = (message: string) => {
      setErrors([{ field: 'form', message }]);
    };
    try {
      if (!hasBridge('startNewSession')) {
        formError('App API not ready yet. Please try again.');
        return;
      }
      const record = buildStartRecord(form, importGuid);
      const inWorktree = importGuid ? null : worktreeRequest(worktree, form.name, repo);
      const requestId = inWorktree ? nextWorktreeRequest() : null;
      const starting = inWorktree
        ? bridgeCall(
            'startWorktreeSession',
            record,
            inWorktree.branch,
            inWorktree.base,
            requestId ?? undefined,
          )
        : bridgeCall(importGuid ? 'startNewSessionWithGuid' : 'startNewSession', record);
      if (!starting) {
        formError(START_FAILED);
        return;
      }
      setCreating(requestId);
      const result = await withTimeout(
        starting,
        inWorktree ? GIT_COMMAND_TIMEOUT_MS : REQUEST_TIMEOUT_MS,
      );
      if (result.ok === true && result.internalId) {
        onCreated(result.internalId);
        onClose();
      } else {
        formError(result.error || START_FAILED);
      }
    } catch (error) {
      formError(error instanceof Error ? error.message : 'Failed to start session.');
    } finally {
      setBusy(false);
      setCreating(null);
    }
  };

  // The creation answers for itself (cancelled, or its session when git had already finished);
  // a refusal here only means that answer is on its way.
  const cancelCreation = (requestId: string) => {
    bridgeCall('cancelWorktreeStart', requestId)?.catch((error: unknown) => {
      console.error('[renderer:NewSessionDialog] cancelling the worktree creation failed', error);
    });
  };

  const { integrations } = form;
  const title = importGuid ? 'Import Session' : 'New Session';
  return (
    <DialogFrame
      title={title}
      subtitle={
        importGuid
          ? 'Provide a Codex GUID to resume an existing session.'
          : 'Configure startup folder, mode, and integrations.'
      }
      onClose={onClose}
      footer={
        <>
          {creating ? (
            <button
              type="button"
              className="ghost"
              onClick={() => {
                cancelCreation(creating);
              }}
            >
              Cancel
            </button>
          ) : (
            <button type="button" className="ghost" disabled={busy} onClick={onClose}>
              Cancel
            </button>
          )}
          <button type="button" className="primary" disabled={busy} onClick={() => void create()}>
            {busy ? 'Creating…' : 'Create'}
          </button>
        </>
      }
    >
      <div className="dialog__body">
        <TextField
          caption="Session name"
          value={form.name}
          onChange={(name) => {
            update({ name });
          }}
        />
        <label className="field">
          Startup folder *
          <div className="field__row">
            <input
              type="text"
              value={form.workingDir}
              onChange={(event) => {
                update({ workingDir: event.target.value });
              }}
            />
            <button
              type="button"
              className="ghost"
              disabled={form.remote !== ''}
              onClick={() => void browse()}
            >
              Browse…
            </button>
          </div>
        </label>
        <RunsOnField
          remote={form.remote}
          workingDir={form.workingDir}
          onChange={(remote) => {
            update({ remote });
          }}
        />
        {!importGuid && form.remote === '' && (
          <WorktreeOption repo={repo} label={form.name} choice={worktree} onChange={setWorktree} />
        )}
        <label className="field">
          Mode
          <select
            value={form.mode}
            onChange={(event) => {
              update({ mode: event.target.value as SessionMode });
            }}
          >
            <option value="normal">Normal (safer)</option>
            <option value="dangerous">Dangerous (bypass approvals)</option>
          </select>
        </label>
        {importGuid && (
          <TextField
            caption="Codex session GUID *"
            value={form.codexGuid}
            onChange={(codexGuid) => {
              update({ codexGuid });
            }}
          />
        )}
        {!importGuid && (
          <CheckBox
            caption="Send bootstrap prompt on start"
            checked={form.autoBootstrap}
            onChange={(autoBootstrap) => {
              update({ autoBootstrap });
            }}
          />
        )}
        {!importGuid && form.autoBootstrap && (
          <label className="field">
            First message
            <textarea
              rows={3}
              value={form.firstMessage}
              placeholder="Optional: sent to Codex once it is ready"
              onChange={(event) => {
                update({ firstMessage: event.target.value });
              }}
            />
          </label>
        )}
        <CheckBox
          caption="Enable web search (--search)"
          checked={form.searchEnabled}
          onChange={(searchEnabled) => {
            update({ searchEnabled });
          }}
        />
        <CheckBox
          caption="Let Codex use run tabs automatically"
          checked={form.autoRunTabs}
          onChange={(autoRunTabs) => {
            update({ autoRunTabs });
          }}
        />
        <CheckBox
          caption="Stream run tab output back into Codex"
          checked={form.streamRunOutput}
          onChange={(streamRunOutput) => {
            update({ streamRunOutput });
          }}
        />
        {form.streamRunOutput && (
          <div className="field-grid">
            <label className="field">
              Stream interval
              <select
                value={form.streamIntervalMs}
                onChange={(event) => {
                  update({ streamIntervalMs: Number(event.target.value) });
                }}
              >
                <option value={2000}>Every 2s</option>
                <option value={4000}>Every 4s</option>
                <option value={8000}>Every 8s</option>
              </select>
            </label>
            <CheckBox
              caption="Errors only"
              checked={form.streamErrorsOnly}
              onChange={(streamErrorsOnly) => {
                update({ streamErrorsOnly });
              }}
            />
          </div>
        )}

        <div className="integrations">
          <div className="section-title">Integrations</div>
          <CheckBox
            caption="Git"
            checked={integrations.git.enabled}
            onChange={(enabled) => {
              setForm((current) => ({
                ...current,
                integrations: { ...current.integrations, git: { enabled } },
              }));
            }}
          />
          <IntegrationFieldBlocks
            values={integrations}
            onChange={(key, patch) => {
              updateIntegration(key, patch as Partial<IntegrationsConfig[typeof key]>);
            }}
          />
        </div>

        <ErrorList errors={errors} />
      </div>
    </DialogFrame>
  );
}
