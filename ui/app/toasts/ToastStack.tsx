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
