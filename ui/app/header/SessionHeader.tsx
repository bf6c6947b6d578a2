import { useEffect, useRef, useState } from 'react';
import type { SessionMode, UiSession } from '../../bridge/types';
import { Divider, OnOffSelect } from './OnOffSelect';
import {
  changeAutoRunTabs,
  changeFolder,
  changeMode,
  changeSearch,
  changeStream,
  renameSession,
} from './sessionSettings';

/** The current session's name field and settings selectors. */
export function SessionHeader({ session }: { session: UiSession }) {
  // A new name from the backend (or another session shown) replaces what is being typed into
  // the name field. Every update of the list brings new records, also when only another
  // session changed: those leave the typing alone.
  const [nameText, setNameText] = useState(session.label);
  const [nameSource, setNameSource] = useState({ id: session.internalId, label: session.label });
  // Typed into the field and not yet saved by leaving it.
  const [edited, setEdited] = useState(false);
  if (nameSource.id !== session.internalId || nameSource.label !== session.label) {
    setNameSource({ id: session.internalId, label: session.label });
    setNameText(session.label);
    setEdited(false);
  }
  // A shortcut can show another session, or a run tab, while the field keeps the focus: a name
  // typed and not yet saved then goes to the session it was typed for. The cleanup reads the
  // field as the previous commit left it, before the next session's values take its place.
  const shown = useRef({ session, nameText, edited });
  useEffect(() => {
    shown.current = { session, nameText, edited };
  });
  useEffect(
    () => () => {
      const last = shown.current;
      if (last.edited) renameSession(last.session, last.nameText);
    },
    [session.internalId],
  );

  return (
    <div>
      <input
        className="title-input"
        aria-label="Session name"
        placeholder="Session label"
        value={nameText}
        onChange={(event) => {
          setNameText(event.target.value);
          setEdited(true);
        }}
        onBlur={() => {
          setEdited(false);
          renameSession(session, nameText);
        }}
        onKeyDown={(event) => {
          if (event.key === 'Enter') event.currentTarget.blur();
        }}
      />
      <div className="subtitle">
        <span className="mode-control">
          Mode:
          <select
            aria-label="Mode"
            value={session.mode}
            onChange={(event) => void changeMode(session, event.target.value as SessionMode)}
          >
            <option value="normal">Normal</option>
            <option value="dangerous">Dangerous</option>
          </select>
        </span>
        {session.mode === 'dangerous' && (
          <span className="danger-msg">Bypasses approvals &amp; sandbox. Proceed cautiously.</span>
        )}
        <Divider />
        <span className="mode-control">
          Search:
          <OnOffSelect
            label="Search"
            value={session.searchEnabled}
            onChange={(on) => {
              changeSearch(session, on);
            }}
          />
        </span>
        <Divider />
        <span className="mode-control">
          Run tabs:
          <OnOffSelect
            label="Run tabs"
            value={session.autoRunTabs}
            onChange={(on) => {
              changeAutoRunTabs(session, on);
            }}
          />
        </span>
        <Divider />
        <span className="mode-control">
          Run output:
          <OnOffSelect
            label="Run output"
            value={session.streamRunOutput}
            onChange={(on) => {
              changeStream(session, { streamRunOutput: on });
            }}
          />
        </span>
        {session.streamRunOutput && (
          <>
            <Divider />
            <span className="mode-control">
              Interval:
              <select
                aria-label="Interval"
                value={session.streamIntervalMs}
                onChange={(event) => {
                  changeStream(session, { streamIntervalMs: Number(event.target.value) });
                }}
              >
                <option value={2000}>2s</option>
                <option value={4000}>4s</option>
                <option value={8000}>8s</option>
              </select>
            </span>
            <Divider />
            <span className="mode-control">
              Errors only:
              <OnOffSelect
                label="Errors only"
                value={session.streamErrorsOnly}
                onChange={(on) => {
                  changeStream(session, { streamErrorsOnly: on });
                }}
              />
            </span>
          </>
        )}
        <Divider />
        <span className="folder-control">
          Folder: {session.workingDir}{' '}
          <button type="button" className="linkish" onClick={() => void changeFolder(session)}>
            Change…
          </button>
        </span>
      </div>
    </div>
  );
}
