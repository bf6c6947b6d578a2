import type { UiSession } from '../../bridge/types';
import { isActivation } from '../keys';
import type { StatusMap } from '../status/sessionStatus';
import { StatusBadge } from '../status/StatusBadge';
import type { TabEntry } from './tabs';

interface Props {
  tabs: TabEntry[];
  activeTabId: string | null;
  sessionsById: Map<string, UiSession>;
  /** Live statuses of the agents, by session id; agent tabs show theirs. */
  statuses: StatusMap;
  /** While terminal output loads, tabs cannot be selected; closing still works. */
  loading: boolean;
  onSelect: (tab: TabEntry) => void;
  onClose: (tab: TabEntry) => void;
}

export function tabText(tab: TabEntry, sessionsById: Map<string, UiSession>): string {
  if (tab.type === 'codex') {
    return sessionsById.get(tab.sessionId ?? tab.id)?.label || tab.title || 'Untitled';
  }
  return tab.title || tab.command || 'Run';
}

export function TabStrip(props: Props) {
  const { tabs, activeTabId, sessionsById, statuses, loading, onSelect, onClose } = props;
  return (
    <div className="tabbar" role="tablist">
      {tabs.map((tab) => {
        const text = tabText(tab, sessionsById);
        const owner =
          tab.type === 'run' && tab.ownerSessionId
            ? sessionsById.get(tab.ownerSessionId)
            : undefined;
        const hover =
          tab.type === 'codex'
            ? text
            : `${tab.command || text}${owner ? ` — linked to ${owner.label}` : ''}`;
        const selected = tab.id === activeTabId;
        return (
          <div
            key={tab.id}
            className={`tab${selected ? ' tab--active' : ''}${loading ? ' tab--disabled' : ''}`}
            role="tab"
            aria-selected={selected}
            tabIndex={loading ? -1 : 0}
            title={hover}
            onClick={() => {
              onSelect(tab);
            }}
            onKeyDown={(event) => {
              if (event.target !== event.currentTarget || !isActivation(event)) return;
              event.preventDefault();
              onSelect(tab);
            }}
          >
            <span className={`tab__label${tab.type === 'run' ? ' tab__label--run' : ''}`}>
              {tab.type === 'run' && <span className="tab__icon">▶</span>}
              {text}
            </span>
            {tab.type === 'codex' && <StatusBadge status={statuses.get(tab.sessionId ?? tab.id)} />}
            {owner && (
              <span className="tab__link" title={`Linked to ${owner.label}`}>
                ↔ {owner.label}
              </span>
            )}
            <button
              type="button"
              className="icon-button"
              title="Close tab"
              onClick={(event) => {
                event.stopPropagation();
                onClose(tab);
              }}
            >
              ✕
            </button>
          </div>
        );
      })}
    </div>
  );
}
