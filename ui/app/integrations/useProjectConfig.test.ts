import { renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeShell, installFakeShell } from '../../test/fakeShell';
import { useProjectConfig } from './useProjectConfig';

afterEach(() => {
  delete window.codexApi;
  delete window.codexEnv;
});

describe('useProjectConfig', () => {
  it('follows the folder and drops a late answer for a folder no longer shown', async () => {
    const pending = new Map<string, (value: unknown) => void>();
    installFakeShell(
      new FakeShell({
        load_project_config: (args) =>
          new Promise((resolve) => pending.set(String(args.workingDir), resolve)),
      }),
    );
    const initialProps: { folder: string | undefined } = { folder: '/a' };
    const hook = renderHook(({ folder }) => useProjectConfig(folder), { initialProps });
    hook.rerender({ folder: '/b' });
    await waitFor(() => {
      expect([...pending.keys()]).toEqual(['/a', '/b']);
    });
    pending.get('/b')?.({ config: { projectName: 'B' } });
    await waitFor(() => {
      expect(hook.result.current).toEqual({ projectName: 'B' });
    });
    pending.get('/a')?.({ config: { projectName: 'A' } });
    await new Promise((done) => setTimeout(done, 0));
    expect(hook.result.current).toEqual({ projectName: 'B' });

    hook.rerender({ folder: undefined });
    expect(hook.result.current).toBeNull();
  });

  it('logs a failed load and has no config', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    installFakeShell(
      new FakeShell({
        load_project_config: () => {
          throw new Error('denied');
        },
      }),
    );
    const hook = renderHook(() => useProjectConfig('/a'));
    await waitFor(() => {
      expect(error).toHaveBeenCalled();
    });
    expect(String(error.mock.calls[0]?.[0])).toMatch(
      /Failed to load project config error=Error: denied$/,
    );
    expect(hook.result.current).toBeNull();
  });
});
