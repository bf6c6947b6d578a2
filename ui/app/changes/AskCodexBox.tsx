import { useState } from 'react';
import type { ChangeData } from 'react-diff-view';
import { lineRangeLabel } from './changesModel';

interface Props {
  path: string;
  changes: ChangeData[];
  onSend: (question: string) => void;
  onCancel: () => void;
}

/** The question about the selected lines; sent with the file, the range and the lines quoted. */
export function AskCodexBox({ path, changes, onSend, onCancel }: Props) {
  const [question, setQuestion] = useState('');
  return (
    <form
      className="ask-codex"
      aria-label="Ask Codex"
      onSubmit={(event) => {
        event.preventDefault();
        if (question.trim()) onSend(question);
      }}
    >
      <div className="ask-codex__about">
        {path}, {lineRangeLabel(changes)}
      </div>
      <textarea
        aria-label="Question"
        autoFocus
        value={question}
        placeholder="What should Codex do about these lines?"
        onChange={(event) => {
          setQuestion(event.target.value);
        }}
      />
      <div className="ask-codex__actions">
        <button type="button" className="ghost" onClick={onCancel}>
          Cancel
        </button>
        <button type="submit" className="primary" disabled={!question.trim()}>
          Send
        </button>
      </div>
    </form>
  );
}
