import type { ChangedFile } from '../../bridge/types';
import { fileKey } from './changesModel';

const STATUS_MARKS: Record<ChangedFile['status'], string> = {
  added: 'A',
  modified: 'M',
  deleted: 'D',
  renamed: 'R',
};

interface Props {
  files: ChangedFile[];
  /** The chosen file's key (`fileKey`). */
  selected: string | null;
  onSelect: (key: string) => void;
}

/** The changed files with their status and line counts. */
export function FileList({ files, selected, onSelect }: Props) {
  if (files.length === 0) return <div className="changes-files changes-note">No changes.</div>;
  return (
    <ul className="changes-files" aria-label="Changed files">
      {files.map((file) => (
        <li key={fileKey(file)}>
          <button
            type="button"
            className={`changes-file${fileKey(file) === selected ? ' active' : ''}`}
            aria-current={fileKey(file) === selected}
            title={file.oldPath ? `${file.oldPath} → ${file.path}` : file.path}
            onClick={() => {
              onSelect(fileKey(file));
            }}
          >
            <span className={`changes-status changes-status--${file.status}`} title={file.status}>
              {STATUS_MARKS[file.status]}
            </span>
            <span className="changes-file__path">{file.path}</span>
            {file.binary ? (
              <span className="changes-count">binary</span>
            ) : (
              <span className="changes-count">
                <span className="changes-added">+{file.added}</span>{' '}
                <span className="changes-removed">−{file.removed}</span>
              </span>
            )}
          </button>
        </li>
      ))}
    </ul>
  );
}
