import type { ProjectConfig } from './useProjectConfig';

export interface IntegrationsDialogProps {
  open: boolean;
  workingDir: string;
  sessionId: string | null;
  initialConfig: ProjectConfig | null;
  onClose: () => void;
  onSaved: () => void;
}

/** The integrations editor for the current session's folder; only its frame exists so far. */
export function IntegrationsDialog({ open, workingDir, onClose }: IntegrationsDialogProps) {
  if (!open) return null;
  return (
    <div className="dialog-backdrop">
      <div className="dialog wide" role="dialog" aria-label="Integrations">
        <div className="dialog__header">
          <div>
            <div className="dialog__title">Integrations</div>
            <div className="dialog__subtitle">{workingDir}</div>
          </div>
          <button type="button" className="ghost" onClick={onClose}>
            ✕
          </button>
        </div>
      </div>
    </div>
  );
}
