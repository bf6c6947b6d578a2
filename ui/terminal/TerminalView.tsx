export interface TerminalViewProps {
  /** The shown terminal: a session id or a task id; null when no tab is selected. */
  terminalId: string | null;
  allowRunCommand: boolean;
  onLoadingChange: (loading: boolean) => void;
}

/**
 * Shows one terminal. The live terminal widget lands with the terminal view itself; the view
 * already reserves its place and takes the properties the application view passes.
 */
export function TerminalView({ terminalId }: TerminalViewProps) {
  return <div className="terminal-view" data-terminal-id={terminalId ?? ''} />;
}
