import { Component, type ErrorInfo, type ReactNode } from 'react';
import { createRendererLogger } from './rendererLogger';

const logger = createRendererLogger('ErrorBoundary');

interface Props {
  children?: ReactNode;
}

interface State {
  hasError: boolean;
  message: string;
}

/** Replaces the whole view with a notice once a render error escapes it; only a reload recovers. */
export class ErrorBoundary extends Component<Props, State> {
  override state: State = { hasError: false, message: '' };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { hasError: true, message: error instanceof Error ? error.message : String(error) };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    const text = error instanceof Error ? (error.stack ?? error.message) : String(error);
    logger.error('Renderer crashed', { error: text, info: info.componentStack });
  }

  override render(): ReactNode {
    if (!this.state.hasError) {
      return this.props.children;
    }
    return (
      <div className="error-fallback">
        <h2>Something went wrong</h2>
        <p>{this.state.message}</p>
        <p className="error-fallback__hint">Check logs for details.</p>
      </div>
    );
  }
}
