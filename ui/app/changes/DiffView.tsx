import { useMemo } from 'react';
import { Diff, Hunk, getChangeKey, type DiffType, type ViewType } from 'react-diff-view';
import 'react-diff-view/style/index.css';
import type { FileDiffResult } from '../../bridge/types';
import { flatChanges, languageOf, toViewHunks, type LineSelection } from './changesModel';
import { canHighlight, colourHunks } from './highlight';

const DIFF_TYPES: Record<string, DiffType> = {
  added: 'add',
  deleted: 'delete',
  renamed: 'rename',
  modified: 'modify',
};

interface Props {
  diff: FileDiffResult;
  viewType: ViewType;
  selection: LineSelection | null;
  /** A line's gutter was clicked: its index among all the diff's lines. */
  onSelectLine: (index: number, extend: boolean) => void;
}

/** One file's diff, unified or side by side, coloured by the file's language. */
export function DiffView({ diff, viewType, selection, onSelectLine }: Props) {
  const hunks = useMemo(() => toViewHunks(diff.hunks ?? []), [diff.hunks]);
  const changes = useMemo(() => flatChanges(hunks), [hunks]);
  const indexByKey = useMemo(
    () => new Map(changes.map((change, index) => [getChangeKey(change), index])),
    [changes],
  );
  const tokens = useMemo(() => {
    const language = languageOf(diff.path ?? '');
    if (!canHighlight(language) || hunks.length === 0) return null;
    try {
      return colourHunks(hunks, language);
    } catch {
      // A grammar that cannot take this text leaves the diff uncoloured, not unreadable.
      return null;
    }
  }, [hunks, diff.path]);
  const selected = useMemo(() => {
    if (!selection) return [];
    const from = Math.min(selection.anchor, selection.focus);
    const to = Math.max(selection.anchor, selection.focus);
    return changes.slice(from, to + 1).map(getChangeKey);
  }, [changes, selection]);

  if (diff.note && hunks.length === 0) {
    return <div className="changes-note">{diff.note}</div>;
  }
  return (
    <div className="changes-diff" data-testid="changes-diff">
      <Diff
        viewType={viewType}
        diffType={DIFF_TYPES[diff.status ?? 'modified'] ?? 'modify'}
        hunks={hunks}
        tokens={tokens}
        selectedChanges={selected}
        gutterEvents={{
          onClick: ({ change }, event) => {
            if (!change) return;
            const index = indexByKey.get(getChangeKey(change));
            if (index !== undefined) onSelectLine(index, event.shiftKey);
          },
        }}
      >
        {(shown) => shown.map((hunk) => <Hunk key={hunk.content} hunk={hunk} />)}
      </Diff>
      {diff.truncated && diff.note && <div className="changes-note">{diff.note}</div>}
    </div>
  );
}
