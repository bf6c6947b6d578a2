import { useState } from 'react';

interface Props {
  /** Selects the next (or previous) match; false when there is none. */
  find: (text: string, backwards: boolean) => boolean;
  onClose: () => void;
}

/** Finding in the terminal's scrollback: Enter for the next match, Shift+Enter the previous. */
export function FindBar({ find, onClose }: Props) {
  const [text, setText] = useState('');
  const [missing, setMissing] = useState(false);
  const go = (backwards: boolean) => {
    setMissing(text !== '' && !find(text, backwards));
  };
  return (
    <div className="find-bar" role="search">
      <input
        autoFocus
        aria-label="Find in terminal"
        placeholder="Find"
        value={text}
        onChange={(event) => {
          setText(event.target.value);
          setMissing(false);
        }}
        onKeyDown={(event) => {
          if (event.key === 'Enter') {
            event.preventDefault();
            go(event.shiftKey);
          } else if (event.key === 'Escape') {
            event.preventDefault();
            onClose();
          }
        }}
      />
      {missing && <span className="find-bar__none">No matches</span>}
      <button
        type="button"
        className="icon-button"
        title="Previous match (Shift+Enter)"
        onClick={() => {
          go(true);
        }}
      >
        ↑
      </button>
      <button
        type="button"
        className="icon-button"
        title="Next match (Enter)"
        onClick={() => {
          go(false);
        }}
      >
        ↓
      </button>
      <button type="button" className="icon-button" title="Close find" onClick={onClose}>
        ✕
      </button>
    </div>
  );
}
