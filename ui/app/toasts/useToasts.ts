import { useCallback, useEffect, useRef, useState } from 'react';

export type ToastTone = 'info' | 'success' | 'error';

/** A button in the toast, such as "Undo"; pressing it also closes the toast. */
export interface ToastAction {
  label: string;
  run: () => void;
}

export interface Toast {
  id: string;
  message: string;
  tone: ToastTone;
  action?: ToastAction;
}

const TOAST_LIFETIME_MS = 3500;
// Long enough to reach the button.
const ACTION_TOAST_LIFETIME_MS = 8000;

export function useToasts() {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  const removeToast = useCallback((id: string) => {
    setToasts((current) => current.filter((toast) => toast.id !== id));
  }, []);

  const addToast = useCallback(
    (message: string, tone: ToastTone = 'info', action?: ToastAction) => {
      const id = `${Date.now()}-${Math.random()}`;
      setToasts((current) => [
        ...current,
        action ? { id, message, tone, action } : { id, message, tone },
      ]);
      const timer = setTimeout(
        () => {
          timers.current.delete(timer);
          removeToast(id);
        },
        action ? ACTION_TOAST_LIFETIME_MS : TOAST_LIFETIME_MS,
      );
      timers.current.add(timer);
    },
    [removeToast],
  );

  useEffect(() => {
    const pending = timers.current;
    return () => {
      pending.forEach(clearTimeout);
      pending.clear();
    };
  }, []);

  return { toasts, addToast, removeToast };
}
