import { render, screen, waitFor } from '@testing-library/react';
import { useEffect } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeShell } from '../test/fakeShell';
import { bootstrap } from './bootstrap';
import { ErrorBoundary } from './ErrorBoundary';
import { detectPlatform } from './platform';

// The bridge layer never imports the application view: the test mounts a root of its own that
// reaches the backend through the installed bridge, as the view does.
function Root() {
  useEffect(() => {
    void window.codexApi?.loadSessions?.();
  }, []);
  return <div>Pavora</div>;
}

afterEach(() => {
  delete window.codexApi;
  delete window.codexEnv;
  document.body.innerHTML = '';
});

describe('bootstrap', () => {
  it('stops with an error and installs nothing when the page has no root element', () => {
    expect(() => {
      bootstrap(Root, new FakeShell());
    }).toThrow('Root element #root not found');
    expect(window.codexApi).toBeUndefined();
  });

  it('installs the bridge and platform facts, mounts the view and logs stray errors', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.spyOn(console, 'info').mockImplementation(() => undefined);
    const root = document.createElement('div');
    root.id = 'root';
    document.body.append(root);
    const shell = new FakeShell();

    bootstrap(Root, shell);

    expect(window.codexEnv).toEqual({ platform: 'linux', versions: {} });
    // The styles choose the platform's fonts by it.
    expect(document.documentElement.dataset.platform).toBe('linux');
    expect(Object.getOwnPropertyDescriptor(window, 'codexApi')).toMatchObject({
      writable: true,
      configurable: true,
    });
    expect(await screen.findByText('Pavora')).toBeInTheDocument();
    await waitFor(() => {
      expect(shell.callsOf('load_sessions').length).toBeGreaterThan(0);
    });

    window.dispatchEvent(
      new ErrorEvent('error', { message: 'boom', filename: 'app.js', lineno: 12 }),
    );
    const rejection = new Event('unhandledrejection') as Event & { reason?: unknown };
    rejection.reason = 'nope';
    window.dispatchEvent(rejection);

    const lines = error.mock.calls.map((call) => String(call[0]));
    expect(lines).toContainEqual(
      expect.stringMatching(
        /\]\[renderer:bootstrap\]\[ERROR\] Window error message=boom filename=app\.js lineno=12$/,
      ),
    );
    expect(lines).toContainEqual(
      expect.stringMatching(/\[ERROR\] Unhandled promise rejection reason=nope$/),
    );
  });
});

describe('platform detection', () => {
  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15', 'darwin'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'win32'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)', 'linux'],
    ['Mozilla/5.0 (X11; FreeBSD amd64)', 'unknown'],
  ])('%s is %s', (userAgent, platform) => {
    expect(detectPlatform(userAgent)).toBe(platform);
  });
});

describe('ErrorBoundary', () => {
  function Broken(): never {
    throw new Error('render failed');
  }

  it('replaces the view with the fallback and logs the crash', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { container } = render(
      <ErrorBoundary>
        <Broken />
      </ErrorBoundary>,
    );
    expect(screen.getByRole('heading', { name: 'Something went wrong' })).toBeInTheDocument();
    expect(screen.getByText('render failed')).toBeInTheDocument();
    expect(container.querySelector('.error-fallback__hint')).toHaveTextContent(
      'Check logs for details.',
    );
    const crash = error.mock.calls
      .map((call) => String(call[0]))
      .find((line) => line.includes('[renderer:ErrorBoundary][ERROR] Renderer crashed'));
    expect(crash).toMatch(/error=Error: render failed/);
    expect(crash).toMatch(/info=.*Broken/s);
  });
});
