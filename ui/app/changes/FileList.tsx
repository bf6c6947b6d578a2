import type { ChangedFile } from '../../bridge/types';

const STATUS_MARKS: Record<ChangedFile['status'], string> = {
  added: 'A',
  modified: 'M',
  deleted: 'D',
  renamed: 'R',
};

interface Props {
  files: ChangedFile[];
  selected: string | null;
  onSelect: (path: string) => void;
}

/** The changed files with their status and line counts. */
export function FileList({ files, selected, onSelect }: Props) {
  if (files.length === 0) return <div className="changes-files changes-note">No changes.</div>;
  return (
    <ul className="changes-files" aria-label="Changed files">
      {files.map((file) => (
        <li key={file.path}>
          <button
            type="button"
            className={`changes-file${file.path === selected ? ' active' : ''}`}
            aria-current={file.path === selected}
            title={file.oldPath ? `${file.oldPath} → ${file.path}` : file.path}
            onClick={() => {
              onSelect(file.path);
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
