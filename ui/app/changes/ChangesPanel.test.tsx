import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { UiSession } from '../../bridge/types';
import { FakeShell, installFakeShell } from '../../test/fakeShell';
import ChangesPanel from './ChangesPanel';

afterEach(() => {
  delete window.codexApi;
});

const SESSION = { internalId: 'local-1', label: 'Fix', workingDir: '/w' } as UiSession;

const FILES = [
  { path: 'src/app.ts', oldPath: null, status: 'modified', added: 1, removed: 1, binary: false },
  { path: 'logo.png', oldPath: null, status: 'added', added: 0, removed: 0, binary: true },
];

const DIFF = {
  ok: true,
  error: null,
  path: 'src/app.ts',
  oldPath: null,
  status: 'modified',
  binary: false,
  truncated: false,
  vanished: false,
  note: null,
  hunks: [
    {
      oldStart: 1,
      oldLines: 2,
      newStart: 1,
      newLines: 2,
      section: '',
      lines: [
        { kind: 'removed', oldLine: 1, newLine: null, text: 'const a = 1;', noNewline: false },
        { kind: 'added', oldLine: null, newLine: 1, text: 'const a = 2;', noNewline: false },
        { kind: 'context', oldLine: 2, newLine: 2, text: 'export { a };', noNewline: false },
      ],
    },
  ],
};

function listing(scope: unknown, files: unknown[], totals: object) {
  return { ok: true, error: null, scope, files, totals, note: null, notes: [] };
}

/** The arguments of the message the panel sent to the agent. */
function sent(shell: FakeShell) {
  return shell.commands().find((c) => c.cmd === 'send_agent_message')?.args;
}

function setup(session: UiSession = SESSION) {
  const shell = installFakeShell(
    new FakeShell({
      get_session_changes: (args) =>
        listing(args.scope, args.scope === 'session' ? FILES : [], {
          files: 2,
          added: 1,
          removed: 1,
        }),
      get_file_diff: (args) =>
        args.path === 'logo.png'
          ? { ...DIFF, path: 'logo.png', binary: true, hunks: [], note: 'Binary file' }
          : DIFF,
    }),
  );
  const addToast = vi.fn();
  const user = userEvent.setup();
  render(<ChangesPanel session={session} addToast={addToast} />);
  return { shell, addToast, user };
}

// The busy shared machine can take seconds per render of the diff view.
describe('the Changes panel', { timeout: 30_000 }, () => {
  it('lists the files, shows the first diff and follows the scope', async () => {
    const { shell, user } = setup();
    const list = await screen.findByRole('list', { name: 'Changed files' }, { timeout: 10_000 });
    expect(within(list).getByText('src/app.ts')).toBeInTheDocument();
    expect(within(list).getByText('binary')).toBeInTheDocument();
    expect(await screen.findByTestId('changes-diff', {}, { timeout: 10_000 })).toHaveTextContent(
      'export { a };',
    );

    await user.click(within(list).getByText('logo.png'));
    expect(await screen.findByText('Binary file')).toBeInTheDocument();

    await user.click(screen.getByRole('radio', { name: 'Last turn' }));
    expect(await screen.findByText('No changes.')).toBeInTheDocument();
    expect(
      shell.commands().some((c) => c.cmd === 'get_session_changes' && c.args.scope === 'turn'),
    ).toBe(true);
    // A session outside a worktree has no branch scope.
    expect(screen.queryByRole('radio', { name: 'Branch' })).toBeNull();
  });

  it('asks Codex about the selected lines through the agent message path', async () => {
    const { shell, user } = setup();
    await screen.findByTestId('changes-diff', {}, { timeout: 10_000 });
    const ask = screen.getByRole('button', { name: 'Ask Codex' });
    expect(ask).toBeDisabled();
    const gutters = document.querySelectorAll<HTMLElement>('.diff-gutter');
    // Unified view: two gutters per line; the first removed line, then shift to the context.
    await user.click(gutters[0] as HTMLElement);
    await user.keyboard('{Shift>}');
    await user.click(gutters[4] as HTMLElement);
    await user.keyboard('{/Shift}');
    await user.click(ask);
    await user.type(screen.getByLabelText('Question'), 'Why 2?');
    await user.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => {
      expect(sent(shell)).toEqual({
        internalId: 'local-1',
        text: 'src/app.ts, lines 1–2:\n> -const a = 1;\n> +const a = 2;\n>  export { a };\n\nWhy 2?',
      });
    });
  });

  it("keeps the question being typed when a turn's end lists again", async () => {
    const totals = { files: 2, added: 1, removed: 1 };
    let diff = DIFF;
    const shell = installFakeShell(
      new FakeShell({
        get_session_changes: (args) => listing(args.scope, FILES, totals),
        get_file_diff: () => diff,
      }),
    );
    const user = userEvent.setup();
    render(<ChangesPanel session={SESSION} addToast={vi.fn()} />);
    await screen.findByTestId('changes-diff', {}, { timeout: 10_000 });
    const diffs = () => shell.commands().filter((c) => c.cmd === 'get_file_diff').length;
    await user.click(document.querySelectorAll<HTMLElement>('.diff-gutter')[2] as HTMLElement);
    await user.click(screen.getByRole('button', { name: 'Ask Codex' }));
    await user.type(screen.getByLabelText('Question'), 'Why');

    // The same diff again: nothing on screen moves.
    totals.added = 2;
    shell.emit('session-changes', { internalId: 'local-1', totals: { ...totals } });
    await waitFor(() => {
      expect(diffs()).toBe(2);
    });
    // New lines in the file: the box stays, quoting the lines the user chose.
    diff = { ...DIFF, hunks: DIFF.hunks.map((hunk) => ({ ...hunk, newLines: 3 })) };
    totals.added = 3;
    shell.emit('session-changes', { internalId: 'local-1', totals: { ...totals } });
    await waitFor(() => {
      expect(diffs()).toBe(3);
    });
    await user.type(screen.getByLabelText('Question'), ' 2?');
    await user.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => {
      expect(sent(shell)).toEqual({
        internalId: 'local-1',
        text: 'src/app.ts, line 1:\n> +const a = 2;\n\nWhy 2?',
      });
    });
  });

  it('lists again for new totals only, since every listing is announced', async () => {
    const totals = { files: 2, added: 1, removed: 1 };
    const shell = installFakeShell(
      new FakeShell({
        get_session_changes: (args) => {
          // As the backend does: a listing of the session announces its totals.
          if (args.scope === 'session') {
            setTimeout(() => {
              shell.emit('session-changes', { internalId: 'local-1', totals: { ...totals } });
            }, 0);
          }
          return listing(args.scope, FILES, totals);
        },
        get_file_diff: () => DIFF,
      }),
    );
    render(<ChangesPanel session={SESSION} addToast={vi.fn()} />);
    await screen.findByTestId('changes-diff', {}, { timeout: 10_000 });
    const listings = () => shell.commands().filter((c) => c.cmd === 'get_session_changes').length;
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(listings()).toBe(1);

    totals.added = 5; // a turn ended with more changes
    shell.emit('session-changes', { internalId: 'local-1', totals: { ...totals } });
    await waitFor(() => {
      expect(listings()).toBe(2);
    });
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(listings()).toBe(2);
  });

  it('reverts only after asking, and offers the undo', async () => {
    const { shell, user, addToast } = setup();
    await screen.findByTestId('changes-diff', {}, { timeout: 10_000 });
    const confirm = vi
      .spyOn(window, 'confirm')
      .mockReturnValueOnce(false)
      .mockReturnValueOnce(true);
    await user.click(screen.getByRole('button', { name: 'Revert file' }));
    expect(shell.commands().some((c) => c.cmd === 'revert_file_change')).toBe(false);
    await user.click(screen.getByRole('button', { name: 'Revert file' }));
    expect(confirm).toHaveBeenCalledTimes(2);
    await waitFor(() => {
      expect(addToast).toHaveBeenCalled();
    });
    const [message, tone, action] = addToast.mock.calls[0] as [
      string,
      string,
      { label: string; run: () => void },
    ];
    expect([message, tone, action.label]).toEqual(['Reverted src/app.ts', 'success', 'Undo']);
    action.run();
    await waitFor(() => {
      expect(shell.commands().find((c) => c.cmd === 'undo_revert')?.args).toEqual({
        internalId: 'local-1',
        path: 'src/app.ts',
      });
    });
  });

  it('colours the diff and shows markup from a changed file as text', async () => {
    const hostile = '<p>a</span><img src=x onerror="window.__pwned = 1">';
    const hunk = DIFF.hunks[0];
    installFakeShell(
      new FakeShell({
        get_session_changes: (args) =>
          listing(args.scope, [{ ...FILES[0], path: 'page.html' }], {
            files: 1,
            added: 1,
            removed: 1,
          }),
        get_file_diff: () => ({
          ...DIFF,
          path: 'page.html',
          hunks: [{ ...hunk, lines: hunk?.lines.map((line) => ({ ...line, text: hostile })) }],
        }),
      }),
    );
    render(<ChangesPanel session={SESSION} addToast={vi.fn()} />);
    const diff = await screen.findByTestId('changes-diff', {}, { timeout: 10_000 });
    expect(diff.querySelector('.token.tag')).not.toBeNull();
    expect(diff.querySelectorAll('td.diff-code')[0]).toHaveTextContent(hostile);
    expect(document.querySelector('img')).toBeNull();
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
  });

  it('names a file that is not UTF-8 by its bytes, even when two show alike', async () => {
    const shown = 'caf\uFFFD.txt';
    const twins = ['Y2Fm6S50eHQ=', 'Y2Fm6C50eHQ='].map((pathBytes) => ({
      ...FILES[0],
      path: shown,
      pathBytes,
    }));
    const shell = installFakeShell(
      new FakeShell({
        get_session_changes: (args) =>
          listing(args.scope, twins, { files: 2, added: 2, removed: 2 }),
        get_file_diff: (args) => ({ ...DIFF, path: shown, pathBytes: args.pathBytes }),
        revert_file_change: () => ({ ok: true, error: null }),
      }),
    );
    const user = userEvent.setup();
    render(<ChangesPanel session={SESSION} addToast={vi.fn()} />);
    const list = await screen.findByRole('list', { name: 'Changed files' }, { timeout: 10_000 });
    await user.click(within(list).getAllByText(shown)[1] as HTMLElement);
    await waitFor(() => {
      expect(within(list).getAllByRole('button')[1]).toHaveAttribute('aria-current', 'true');
    });
    vi.spyOn(window, 'confirm').mockReturnValueOnce(true);
    await user.click(await screen.findByRole('button', { name: 'Revert file' }));
    await waitFor(() => {
      expect(shell.commands().find((c) => c.cmd === 'revert_file_change')?.args).toEqual({
        internalId: 'local-1',
        scope: 'session',
        path: shown,
        pathBytes: 'Y2Fm6C50eHQ=',
      });
    });
    const asked = shell.commands().filter((c) => c.cmd === 'get_file_diff');
    expect(asked.slice(0, 2).map((c) => c.args.pathBytes)).toEqual([
      'Y2Fm6S50eHQ=',
      'Y2Fm6C50eHQ=',
    ]);
  });

  it('says plainly that a session on another machine has its changes there, asking nothing', async () => {
    const { shell } = setup({ ...SESSION, internalId: 'remote-1', remote: 'dev@build-box' });
    const note = await screen.findByRole('note');
    expect(note).toHaveTextContent('covers sessions on this computer for now');
    expect(note).toHaveTextContent('dev@build-box');
    expect(screen.queryByRole('list', { name: 'Changed files' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Refresh' })).toBeNull();
    // Its folder is on the host: a folder here by that name is never listed.
    expect(shell.commands()).toEqual([]);
  });
});
