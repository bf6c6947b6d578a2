import type { UiSession } from '../../bridge/types';
import { folderLabel } from '../worktree/folderLabel';
import type { ProjectConfig } from './useProjectConfig';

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

/** The integrations editor for the current session's folder; only its frame exists so far. */
export function IntegrationsDialog({
  open,
  workingDir,
  session,
  onClose,
}: IntegrationsDialogProps) {
  if (!open) return null;
  return (
    <div className="dialog-backdrop">
      <div className="dialog wide" role="dialog" aria-label="Integrations">
        <div className="dialog__header">
          <div>
            <div className="dialog__title">Integrations</div>
            <div className="dialog__subtitle">{folderLabel(workingDir, session)}</div>
          </div>
          <button type="button" className="ghost" onClick={onClose}>
            ✕
          </button>
        </div>
      </div>
    </div>
  );
}
