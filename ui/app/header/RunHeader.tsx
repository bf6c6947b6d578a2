import type { UiSession } from '../../bridge/types';
import type { TabEntry } from '../tabs/tabs';
import { Divider } from './OnOffSelect';

export function RunHeader({ tab, owner }: { tab: TabEntry; owner: UiSession | undefined }) {
  return (
    <div className="run-header">
      <div className="run-title">Run: {tab.command ?? tab.title}</div>
      <div className="subtitle">
        {owner && (
          <>
            <span className="mode-control">Linked to: {owner.label}</span>
            <Divider />
          </>
        )}
        <span className="folder-control">
          Folder: {tab.workingDir || owner?.workingDir || 'Unknown'}
        </span>
      </div>
    </div>
  );
}
