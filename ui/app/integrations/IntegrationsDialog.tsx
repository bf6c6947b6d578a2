import { useState } from 'react';
import { bridgeCall } from '../../bridge/bridgeCall';
import { createRendererLogger } from '../../bridge/rendererLogger';
import type { CommandResult, UiSession } from '../../bridge/types';
import { CheckBox, DialogFrame, ErrorList, TextField } from '../dialogs/DialogFrame';
import type { FieldError } from './integrations';
import { IntegrationFieldBlocks } from './IntegrationFieldBlocks';
import type { FieldBlockKey } from './integrationFields';
import { folderLabel } from '../worktree/folderLabel';
import {
  activeSummary,
  buildSecrets,
  configToSave,
  emptyForm,
  formFromConfig,
  validateForm,
  type CustomMcpForm,
  type IntegrationsForm,
  type ProjectConfig,
} from './projectConfig';

const logger = createRendererLogger('IntegrationsDialog');

/**
 * Why a backend call failed, or null when it answered ok: a missing bridge, a refusal and a
 * thrown error are all failures, never taken for success.
 */
async function failureOf(
  call: () => Promise<CommandResult> | undefined,
  unavailable: string,
): Promise<string | null> {
  try {
    const result = await call();
    return result?.ok === true ? null : result?.error || unavailable;
  } catch (error) {
    return error instanceof Error ? error.message : String(error);
  }
}

export interface IntegrationsDialogProps {
  open: boolean;
  workingDir: string;
  sessionId: string | null;
  initialConfig: ProjectConfig | null;
  onClose: () => void;
  onSaved: () => void;
  /** The current session, so the dialog can say when its folder is a git worktree. */
  session?: UiSession | null;
}

/**
 * Edits the integrations of the current session's folder and their credential values, saves
 * them through the backend and offers to restart the agent so that it picks them up. Mounted
 * while closed; every opening starts from the config loaded for the folder.
 */
export function IntegrationsDialog(props: IntegrationsDialogProps) {
  const { open, workingDir, sessionId, initialConfig, onClose, onSaved, session } = props;
  const [form, setForm] = useState<IntegrationsForm>(emptyForm);
  const [errors, setErrors] = useState<FieldError[]>([]);
  const [saving, setSaving] = useState(false);
  const [askRestart, setAskRestart] = useState(false);

  // Whether the user has changed anything since the form was last filled.
  const [edited, setEdited] = useState(false);

  // Opening starts the form afresh from the folder's config, and so does a config that arrives
  // while the dialog is open, unless the user has begun editing: what they typed stays.
  const [source, setSource] = useState<{ open: boolean; config: ProjectConfig | null }>({
    open: false,
    config: null,
  });
  if (source.open !== open || source.config !== initialConfig) {
    const opening = source.open !== open;
    setSource({ open, config: initialConfig });
    if (open && (opening || !edited)) {
      setForm(initialConfig ? formFromConfig(initialConfig) : emptyForm());
      setEdited(false);
      setAskRestart(false);
    }
  }

  if (!open) return null;

  const edit = (change: (current: IntegrationsForm) => IntegrationsForm) => {
    setEdited(true);
    setForm(change);
  };

  const update = <K extends FieldBlockKey>(key: K, patch: Partial<IntegrationsForm[K]>) => {
    edit((current) => ({ ...current, [key]: { ...current[key], ...patch } }));
  };
  const updateCustom = (n: number, patch: Partial<CustomMcpForm>) => {
    edit((current) => ({
      ...current,
      customMcp: current.customMcp.map((entry, i) => (i === n ? { ...entry, ...patch } : entry)),
    }));
  };
  const errorAt = (field: string) => errors.find((error) => error.field === field)?.message;

  // Shows a failed call's heading and reason in the dialog, and logs it.
  const showFailure = (heading: string, reason: string) => {
    logger.error(heading, { error: reason });
    setErrors([
      { field: 'form', message: heading },
      ...(reason ? [{ field: 'form', message: reason }] : []),
    ]);
  };

  const save = async () => {
    const found = validateForm(form);
    setErrors(found);
    if (found.length > 0) return;
    setSaving(true);
    const reason = await failureOf(
      () =>
        bridgeCall('updateSessionIntegrations', workingDir, configToSave(form), buildSecrets(form)),
      'Integrations API unavailable',
    );
    setSaving(false);
    if (reason !== null) {
      showFailure('Failed to save integrations', reason);
      return;
    }
    onSaved();
    setAskRestart(true);
  };

  // A restart the backend refused keeps the dialog open with the reason: the saved files stand.
  const restart = async () => {
    if (sessionId !== null) {
      const reason = await failureOf(
        () => bridgeCall('restartSession', sessionId),
        'Restart API unavailable',
      );
      if (reason !== null) {
        showFailure('Saved, but Codex did not restart', reason);
        return;
      }
    }
    onClose();
  };

  // A worktree session's files live in its worktree, not in the repository it came from.
  const folder = folderLabel(workingDir, session);
  const subtitle = initialConfig
    ? `Loaded from .codex-project.json in ${folder}`
    : `No .codex-project.json found in ${folder}. Configure to create it.`;

  return (
    <DialogFrame
      title="Integrations"
      subtitle={subtitle}
      wide
      onClose={onClose}
      footer={
        <>
          <button type="button" className="ghost" disabled={saving} onClick={onClose}>
            Cancel
          </button>
          {askRestart ? (
            <div className="restart-notice">
              Restart Codex to apply env/config changes?
              <div className="restart-actions">
                <button type="button" className="ghost" onClick={onClose}>
                  Later
                </button>
                <button type="button" className="primary" onClick={() => void restart()}>
                  Restart now
                </button>
              </div>
            </div>
          ) : (
            <button type="button" className="primary" disabled={saving} onClick={() => void save()}>
              {saving ? 'Saving…' : 'Save'}
            </button>
          )}
        </>
      }
    >
      <div className="dialog__body">
        <div className="integration-summary">{activeSummary(form)}</div>
      </div>
      <div className="dialog__body">
        <TextField
          caption="Project name"
          value={form.projectName}
          error={errorAt('projectName')}
          onChange={(projectName) => {
            edit((current) => ({ ...current, projectName }));
          }}
        />
        <div className="integrations">
          <div className="section-title">Git</div>
          <CheckBox
            caption="Enable Git"
            checked={form.git.enabled}
            onChange={(enabled) => {
              edit((current) => ({ ...current, git: { ...current.git, enabled } }));
            }}
          />
        </div>
        <IntegrationFieldBlocks
          full
          values={form}
          errorAt={errorAt}
          onChange={(key, patch) => {
            update(key, patch as Partial<IntegrationsForm[typeof key]>);
          }}
        />
        <div className="integration-block">
          <div className="section-title">Custom MCP</div>
          <button
            type="button"
            className="ghost"
            onClick={() => {
              edit((current) => ({
                ...current,
                customMcp: [
                  ...current.customMcp,
                  { name: '', envVar: '', enabled: true, value: '' },
                ],
              }));
            }}
          >
            + Add MCP
          </button>
          {form.customMcp.map((entry, n) => (
            // Entries are never removed or reordered, so the position is a stable key.
            <div className="field-grid" key={n}>
              <TextField
                caption="Name"
                value={entry.name}
                error={errorAt(`customMcp.${n}.name`)}
                onChange={(name) => {
                  updateCustom(n, { name });
                }}
              />
              <TextField
                caption="Env var"
                value={entry.envVar}
                error={errorAt(`customMcp.${n}.envVar`)}
                onChange={(envVar) => {
                  updateCustom(n, { envVar });
                }}
              />
              <TextField
                caption="Value (optional, env)"
                secret
                value={entry.value}
                error={errorAt(`customMcp.${n}.value`)}
                onChange={(value) => {
                  updateCustom(n, { value });
                }}
              />
              <CheckBox
                caption="Enabled"
                checked={entry.enabled}
                onChange={(enabled) => {
                  updateCustom(n, { enabled });
                }}
              />
            </div>
          ))}
        </div>
        <ErrorList errors={errors} />
      </div>
    </DialogFrame>
  );
}
