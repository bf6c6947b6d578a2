import { StrictMode, type ComponentType } from 'react';
import { createRoot } from 'react-dom/client';
import { createCodexApi, type Early } from './codexApi';
import { ErrorBoundary } from './ErrorBoundary';
import { detectPlatform } from './platform';
import { createRendererLogger } from './rendererLogger';
import { shellAdapter, type ShellAdapter } from './shellAdapter';

/**
 * Installs `codexEnv` and `codexApi` on the window, mounts `Root` (the application view, handed
 * in by the entry module so that the bridge never imports the app) and reports stray errors.
 * `early` is what the entry asked for and recorded before the view was loaded.
 */
export function bootstrap(
  Root: ComponentType,
  shell: ShellAdapter = shellAdapter(),
  early?: Early,
): void {
  const logger = createRendererLogger('bootstrap');
  const rootElement = document.getElementById('root');
  if (!rootElement) {
    throw new Error('Root element #root not found');
  }

  window.codexEnv = { platform: 'unknown', versions: {} };
  const api = createCodexApi(shell, early);
  try {
    Object.defineProperty(window, 'codexApi', { value: api, writable: true, configurable: true });
  } catch {
    // A locked-down window may refuse the definition; a plain property works just as well.
    window.codexApi = api;
  }
  const platform = detectPlatform(navigator.userAgent);
  window.codexEnv = { platform, versions: {} };
  // The styles pick the platform's fonts by it, before anything is drawn.
  document.documentElement.dataset.platform = platform;

  createRoot(rootElement).render(
    <StrictMode>
      <ErrorBoundary>
        <Root />
      </ErrorBoundary>
    </StrictMode>,
  );

  window.addEventListener('error', (event) => {
    logger.error('Window error', {
      message: event.message,
      filename: event.filename,
      lineno: event.lineno,
    });
  });
  window.addEventListener('unhandledrejection', (event) => {
    logger.error('Unhandled promise rejection', { reason: String(event.reason) });
  });
}
