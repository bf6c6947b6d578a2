import { useEffect, useId, useState } from 'react';
import { describeFolderCheck } from './remoteFolder';

interface Props {
  /** The host as typed; '' for this computer. */
  remote: string;
  workingDir: string;
  onChange: (remote: string) => void;
}

/**
 * Where a new session's agent runs: this computer, or another machine reached with the user's
 * own ssh set-up, where tmux keeps it running. "Check" lists the folder there.
 */
export function RunsOnField({ remote, workingDir, onChange }: Props) {
  const [elsewhere, setElsewhere] = useState(remote !== '');
  const [checkText, setCheckText] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);
  const [knownHosts, setKnownHosts] = useState<readonly string[]>([]);
  const hostListId = useId();

  // The user's own ssh configuration names the usual hosts: offered as the host is typed.
  useEffect(() => {
    const listHosts = window.codexApi?.listSshHosts;
    if (!elsewhere || !listHosts) return;
    let current = true;
    listHosts().then(
      (list) => {
        if (current) setKnownHosts(list.hosts);
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [elsewhere]);

  const check = async () => {
    const checkFolder = window.codexApi?.checkRemoteFolder;
    if (!checkFolder) return;
    setChecking(true);
    setCheckText(null);
    try {
      setCheckText(describeFolderCheck(await checkFolder(remote, workingDir)));
    } catch (error) {
      setCheckText(error instanceof Error ? error.message : 'The check failed.');
    } finally {
      setChecking(false);
    }
  };

  return (
    <>
      <label className="field">
        Runs on
        <select
          value={elsewhere ? 'remote' : 'local'}
          onChange={(event) => {
            const remoteChosen = event.target.value === 'remote';
            setElsewhere(remoteChosen);
            setCheckText(null);
            if (!remoteChosen) onChange('');
          }}
        >
          <option value="local">This computer</option>
          <option value="remote">Another machine (ssh)</option>
        </select>
      </label>
      {elsewhere && (
        <>
          <label className="field">
            Host *
            <div className="field__row">
              <input
                type="text"
                value={remote}
                list={hostListId}
                placeholder="A Host from ~/.ssh/config, or user@host:port"
                onChange={(event) => {
                  setCheckText(null);
                  onChange(event.target.value);
                }}
              />
              <datalist id={hostListId}>
                {knownHosts.map((host) => (
                  <option key={host} value={host} />
                ))}
              </datalist>
              <button
                type="button"
                className="ghost"
                disabled={checking || remote === '' || workingDir === ''}
                onClick={() => void check()}
              >
                {checking ? 'Checking…' : 'Check'}
              </button>
            </div>
          </label>
          {checkText !== null && (
            <p className="field-hint" role="status">
              {checkText}
            </p>
          )}
          <p className="field-hint">
            The agent runs in tmux on that host, through your own ssh configuration and keys, and
            keeps running while Pavora is closed. The folder is a full path on that host; worktree
            sessions run on this computer only.
          </p>
        </>
      )}
    </>
  );
}
