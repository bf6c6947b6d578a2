import { useEffect, useRef } from 'react';

import { TerminalController } from './TerminalController';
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

  useEffect(() => {
    const container = containerRef.current;
    if (!container) return;
    const controller = new TerminalController(container, () => propsRef.current);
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
  return (
    <div
      ref={containerRef}
      className="terminal-container"
      tabIndex={0}
      onFocus={focus}
      onMouseDown={focus}
      onClick={focus}
    />
  );
}
