import type { Toast } from './useToasts';

interface Props {
  toasts: Toast[];
  onClose: (id: string) => void;
}

export function ToastStack({ toasts, onClose }: Props) {
  return (
    <div className="toast-container">
      {toasts.map((toast) => (
        <div key={toast.id} className={`toast toast-${toast.tone}`} role="status">
          <span>{toast.message}</span>
          {toast.action && (
            <button
              type="button"
              className="ghost"
              onClick={() => {
                toast.action?.run();
                onClose(toast.id);
              }}
            >
              {toast.action.label}
            </button>
          )}
          <button
            type="button"
            className="icon-button"
            aria-label="Dismiss"
            onClick={() => {
              onClose(toast.id);
            }}
          >
            ✕
          </button>
        </div>
      ))}
    </div>
  );
}
