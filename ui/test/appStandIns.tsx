// Stand-ins for the terminal widget and the run-tab hook; each App test file mocks the real
// ones with these. Kept apart from appKit, which imports the app they are mocked into.
import { useEffect } from 'react';
import type { RunTabsContext } from '../app/runTabs/useRunTabs';
import type { TabEntry } from '../app/tabs/tabs';

/** The terminal widget is its own component; here it only reports loading on request. */
export function FakeTerminalView(props: {
  terminalId: string | null;
  allowRunCommand: boolean;
  onLoadingChange: (loading: boolean) => void;
  onInputRefused?: (id: string) => void;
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
    </div>
  );
}

/** Run requests come from the terminal; the tests open run tabs through the same seam. */
export function useFakeRunTabs({ openRunTab }: RunTabsContext) {
  useEffect(() => {
    const open = (event: Event) => {
      openRunTab((event as CustomEvent<TabEntry>).detail, true);
    };
    window.addEventListener('test-open-run-tab', open);
    return () => {
      window.removeEventListener('test-open-run-tab', open);
    };
  }, [openRunTab]);
}
