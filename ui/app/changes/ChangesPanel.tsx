import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { ChangeData, ViewType } from 'react-diff-view';
import { bridgeCall } from '../../bridge/bridgeCall';
import type {
  ChangeScope,
  ChangedFile,
  FileDiffResult,
  SessionChangesResult,
  UiSession,
} from '../../bridge/types';
import type { ToastAction, ToastTone } from '../toasts/useToasts';
import { AskCodexBox } from './AskCodexBox';
import {
  askCodexMessage,
  fileKey,
  flatChanges,
  selectLine,
  selectedChanges,
  toViewHunks,
  type LineSelection,
} from './changesModel';
import { DiffView } from './DiffView';
import { FileList } from './FileList';

const SCOPE_LABELS: Record<ChangeScope, string> = {
  session: 'This session',
  turn: 'Last turn',
  branch: 'Branch',
};

const SINCE: Record<ChangeScope, string> = {
  session: 'when the session began',
  turn: 'when the last turn began',
  branch: 'at the branch base',
};

interface Props {
  session: UiSession;
  addToast: (message: string, tone?: ToastTone, action?: ToastAction) => void;
}

/** An open question: the lines it quotes are fixed when the box opens. */
interface Question {
  key: string;
  path: string;
  changes: ChangeData[];
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** What the Changes view says of a session whose folder is on another machine. */
function remoteChangesNote(remote: string): string {
  return `The Changes view covers sessions on this computer for now. This session's folder is on ${remote}, so its changes stay there: open a run tab to look at them with git on that host.`;
}

/** The Changes view of a session: its changes, or why there is none to show here. */
export default function ChangesPanel({ session, addToast }: Props) {
  if (session.remote) {
    return (
      <section className="changes-panel" aria-label="Changes">
        <div className="changes-note" role="note">
          {remoteChangesNote(session.remote)}
        </div>
      </section>
    );
  }
  return <LocalChangesPanel session={session} addToast={addToast} />;
}

/** What the session's agent changed: the scope, the changed files and one file's diff. */
function LocalChangesPanel({ session, addToast }: Props) {
  const id = session.internalId;
  const [scope, setScope] = useState<ChangeScope>('session');
  const [list, setList] = useState<SessionChangesResult | null>(null);
  const [chosenKey, setChosenKey] = useState<string | null>(null);
  const [diff, setDiff] = useState<FileDiffResult | null>(null);
  const [viewType, setViewType] = useState<ViewType>('unified');
  const [selection, setSelection] = useState<LineSelection | null>(null);
  const [asking, setAsking] = useState<Question | null>(null);
  const [generation, setGeneration] = useState(0);
  const refresh = useCallback(() => {
    setGeneration((g) => g + 1);
  }, []);
  // The totals the shown list was counted with: each listing of the session is announced too,
  // so only news of other totals (a turn's end) lists again, or every listing would start the
  // next one and redraw the diff under the user's selection.
  const shownTotals = useRef<string | null>(null);
  // The diff on screen, to tell a refresh that changed nothing from new lines.
  const shownDiff = useRef<{ key: string; text: string } | null>(null);

  // The list follows the scope, each refresh and each turn's end.
  useEffect(() => {
    let live = true;
    bridgeCall('getSessionChanges', id, scope)
      ?.then((result) => {
        if (!live) return;
        shownTotals.current =
          scope === 'session' && result.ok ? JSON.stringify(result.totals ?? null) : null;
        setList(result);
      })
      .catch((error: unknown) => {
        if (live) setList({ ok: false, error: errorText(error) });
      });
    return () => {
      live = false;
    };
  }, [id, scope, generation]);

  useEffect(() => {
    const unsubscribe = bridgeCall('onSessionChanges', (payload) => {
      if (payload.internalId !== id) return;
      if (JSON.stringify(payload.totals) !== shownTotals.current) refresh();
    });
    return () => {
      unsubscribe?.();
    };
  }, [id, refresh]);

  const files = useMemo(() => (list?.ok ? (list.files ?? []) : []), [list]);
  const shownFile: ChangedFile | null =
    files.find((f) => fileKey(f) === chosenKey) ?? files[0] ?? null;
  const shownKey = shownFile === null ? null : fileKey(shownFile);

  useEffect(() => {
    const file = files.find((f) => fileKey(f) === shownKey);
    if (file === undefined) return;
    let live = true;
    bridgeCall('getFileDiff', id, scope, file)
      ?.then((result) => {
        if (!live) return;
        // A turn's end lists again and asks for the diff anew. When nothing in it changed, the
        // user's selection and the question being typed stay; new lines drop the selection
        // (it counts lines), and only another file or scope closes the question.
        const key = `${scope}\0${fileKey(file)}`;
        const text = JSON.stringify(result);
        const last = shownDiff.current;
        shownDiff.current = { key, text };
        if (last?.key === key && last.text === text) return;
        setDiff(result);
        setSelection(null);
        if (last?.key !== key) setAsking(null);
      })
      .catch((error: unknown) => {
        if (!live) return;
        shownDiff.current = null;
        setDiff({ ok: false, error: errorText(error) });
      });
    return () => {
      live = false;
    };
  }, [id, scope, shownKey, files, list]);

  const changes = useMemo(() => flatChanges(toViewHunks(diff?.hunks ?? [])), [diff]);
  const chosen = selectedChanges(changes, selection);

  const revert = async (target: ChangedFile) => {
    if (!window.confirm(`Revert ${target.path} to how it was ${SINCE[scope]}?`)) return;
    const result = await bridgeCall('revertFileChange', id, scope, target);
    if (!result?.ok) {
      addToast(result?.error ?? 'Revert failed', 'error');
      return;
    }
    addToast(`Reverted ${target.path}`, 'success', {
      label: 'Undo',
      run: () => {
        void bridgeCall('undoRevert', id, target)?.then((undone) => {
          if (!undone.ok) addToast(undone.error ?? 'Undo failed', 'error');
          refresh();
        });
      },
    });
    refresh();
  };

  const ask = async (question: string) => {
    if (asking === null) return;
    const result = await bridgeCall(
      'sendAgentMessage',
      id,
      askCodexMessage(asking.path, asking.changes, question),
    );
    if (result && !result.ok) {
      addToast(result.error ?? 'The message was not delivered', 'error');
      return;
    }
    setAsking(null);
    setSelection(null);
  };

  const scopes: ChangeScope[] = session.worktreePath
    ? ['session', 'turn', 'branch']
    : ['session', 'turn'];
  return (
    <section className="changes-panel" aria-label="Changes">
      <div className="changes-toolbar">
        <div className="changes-scopes" role="radiogroup" aria-label="Scope">
          {scopes.map((s) => (
            <button
              key={s}
              type="button"
              role="radio"
              aria-checked={scope === s}
              className={scope === s ? 'primary' : 'ghost'}
              onClick={() => {
                setScope(s);
              }}
            >
              {SCOPE_LABELS[s]}
            </button>
          ))}
        </div>
        <button type="button" className="ghost" onClick={refresh}>
          Refresh
        </button>
      </div>
      {list && !list.ok && <div className="changes-note changes-error">{list.error}</div>}
      {list?.ok && list.note && <div className="changes-note">{list.note}</div>}
      {list?.ok &&
        (list.notes ?? []).map((note) => (
          <div key={note} className="changes-note">
            {note}
          </div>
        ))}
      <div className="changes-body">
        <FileList
          files={files}
          selected={shownKey}
          onSelect={(key) => {
            setChosenKey(key);
          }}
        />
        <div className="changes-detail">
          {shownFile !== null && shownKey !== null && diff?.ok && (
            <>
              <div className="changes-detail__bar">
                <span className="changes-detail__path">{diff.path}</span>
                <div className="changes-scopes" role="radiogroup" aria-label="Layout">
                  {(['unified', 'split'] as const).map((v) => (
                    <button
                      key={v}
                      type="button"
                      role="radio"
                      aria-checked={viewType === v}
                      className={viewType === v ? 'primary' : 'ghost'}
                      onClick={() => {
                        setViewType(v);
                      }}
                    >
                      {v === 'unified' ? 'Unified' : 'Side by side'}
                    </button>
                  ))}
                </div>
                <button
                  type="button"
                  className="ghost"
                  disabled={chosen.length === 0}
                  onClick={() => {
                    setAsking({ key: shownKey, path: shownFile.path, changes: chosen });
                  }}
                >
                  Ask Codex
                </button>
                <button type="button" className="ghost" onClick={() => void revert(shownFile)}>
                  Revert file
                </button>
              </div>
              {asking?.key === shownKey && (
                <AskCodexBox
                  path={asking.path}
                  changes={asking.changes}
                  onSend={(question) => void ask(question)}
                  onCancel={() => {
                    setAsking(null);
                  }}
                />
              )}
              <DiffView
                diff={diff}
                viewType={viewType}
                selection={selection}
                onSelectLine={(index, extend) => {
                  setSelection((current) => selectLine(current, index, extend));
                }}
              />
            </>
          )}
          {diff && !diff.ok && <div className="changes-note changes-error">{diff.error}</div>}
        </div>
      </div>
    </section>
  );
}
