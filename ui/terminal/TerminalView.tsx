import { useCallback, useEffect, useRef, useState } from 'react';

import { FindBar } from './FindBar';
import { TerminalController } from './TerminalController';
import { TerminalMenu, type MenuAction, type MenuChoice } from './TerminalMenu';
import type { ViewProps } from './viewContext';

export type TerminalViewProps = ViewProps;

/**
 * Shows the active terminal in the page's one terminal widget. The widget and its per-terminal
 * state live in a `TerminalController` created once when the view mounts; props only steer it.
 */
export function TerminalView(props: TerminalViewProps) {
  const containerRef = useRef<HTMLDivElement>(null);
  const controllerRef = useRef<TerminalController | null>(null);
  // The controller reads the current props at each use, so a changed flag or callback applies
  // at once without re-creating anything.
  const propsRef = useRef(props);
  useEffect(() => {
    propsRef.current = props;
  });

  const [menu, setMenu] = useState<{ x: number; y: number; canCopy: boolean } | null>(null);
  const [finding, setFinding] = useState(false);

  useEffect(() => {
    const container = containerRef.current;
    if (!container) return;
    const controller = new TerminalController(
      container,
      () => propsRef.current,
      () => {
        setFinding(true);
      },
    );
    controllerRef.current = controller;
    controller.mount();
    return () => {
      controllerRef.current = null;
      controller.dispose();
    };
  }, []);

  const { terminalId } = props;
  useEffect(() => {
    controllerRef.current?.setTerminalId(terminalId);
  }, [terminalId]);

  const focus = () => {
    controllerRef.current?.focusTerminal();
  };
  const closeMenu = useCallback(() => {
    setMenu(null);
  }, []);
  const tools = () => controllerRef.current?.tools ?? null;
  const choose = (choice: MenuChoice) => {
    if (choice === 'copy') void tools()?.copy();
    else if (choice === 'paste') void tools()?.paste();
    else if (choice === 'selectAll') tools()?.selectAll();
    else setFinding(true);
  };
  const menuActions = (canCopy: boolean): MenuAction[] => [
    { id: 'copy', label: 'Copy', shortcut: 'Ctrl+Shift+C', disabled: !canCopy },
    { id: 'paste', label: 'Paste', shortcut: 'Ctrl+Shift+V' },
    { id: 'selectAll', label: 'Select all' },
    { id: 'find', label: 'Find…', shortcut: 'Ctrl+Shift+F' },
  ];
  // The widget sits in a host without padding or border: the fit measures the widget's parent,
  // and a parent's padding counted as room gives rows the panel cannot show.
  return (
    <>
      <div
        className="terminal-container"
        tabIndex={0}
        onFocus={focus}
        onMouseDown={focus}
        onClick={focus}
        onContextMenu={(event) => {
          event.preventDefault();
          const canCopy = controllerRef.current?.tools?.hasSelection() ?? false;
          setMenu({ x: event.clientX, y: event.clientY, canCopy });
        }}
      >
        <div ref={containerRef} className="terminal-host" />
      </div>
      {finding && (
        <FindBar
          find={(text, backwards) => tools()?.find(text, backwards) ?? false}
          onClose={() => {
            setFinding(false);
            tools()?.endFind();
          }}
        />
      )}
      {menu && (
        <TerminalMenu
          at={menu}
          actions={menuActions(menu.canCopy)}
          onChoose={choose}
          onClose={closeMenu}
        />
      )}
    </>
  );
}
