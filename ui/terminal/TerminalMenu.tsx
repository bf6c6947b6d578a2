import { useEffect, useRef } from 'react';

export type MenuChoice = 'copy' | 'paste' | 'selectAll' | 'find';

export interface MenuAction {
  id: MenuChoice;
  label: string;
  shortcut?: string;
  disabled?: boolean;
}

interface Props {
  /** Where the right click was, in window coordinates. */
  at: { x: number; y: number };
  actions: MenuAction[];
  onChoose: (choice: MenuChoice) => void;
  onClose: () => void;
}

/** The terminal's right-click menu; closes on a choice, Escape or a click elsewhere. */
export function TerminalMenu({ at, actions, onChoose, onClose }: Props) {
  const menuRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const away = (event: MouseEvent) => {
      if (!menuRef.current?.contains(event.target as Node)) onClose();
    };
    const escape = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    window.addEventListener('mousedown', away, true);
    window.addEventListener('keydown', escape, true);
    menuRef.current?.querySelector<HTMLButtonElement>('button:not(:disabled)')?.focus();
    return () => {
      window.removeEventListener('mousedown', away, true);
      window.removeEventListener('keydown', escape, true);
    };
  }, [onClose]);
  // Kept inside the window near its right and bottom edges.
  const style = {
    left: Math.min(at.x, window.innerWidth - 200),
    top: Math.min(at.y, window.innerHeight - 40 * actions.length),
  };
  return (
    <div ref={menuRef} className="context-menu" role="menu" style={style}>
      {actions.map((action) => (
        <button
          key={action.id}
          type="button"
          role="menuitem"
          disabled={action.disabled}
          onClick={() => {
            onClose();
            onChoose(action.id);
          }}
        >
          <span>{action.label}</span>
          {action.shortcut && <span className="context-menu__keys">{action.shortcut}</span>}
        </button>
      ))}
    </div>
  );
}
