// The terminal widget as the App tests see it (vi.mock('…/terminal/TerminalView') picks it up).

/** The terminal widget is its own component; here it only reports loading on request. */
export function TerminalView(props: {
  terminalId: string | null;
  allowRunCommand: boolean;
  onLoadingChange: (loading: boolean) => void;
  onInputRefused?: (id: string) => void;
  onShownChange?: (id: string | null) => void;
}) {
  return (
    <div
      data-testid="terminal"
      data-terminal-id={props.terminalId ?? ''}
      data-allow-run={String(props.allowRunCommand)}
    >
      <button
        type="button"
        onClick={() => {
          props.onLoadingChange(true);
        }}
      >
        start loading
      </button>
      <button
        type="button"
        onClick={() => {
          props.onInputRefused?.(props.terminalId ?? '');
        }}
      >
        type into it
      </button>
      <button
        type="button"
        onClick={() => {
          props.onShownChange?.('task-1');
        }}
      >
        show a task's output
      </button>
    </div>
  );
}
