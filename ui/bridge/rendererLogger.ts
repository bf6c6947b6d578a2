import type { ContextMap } from './types';

export type LogLevel = 'debug' | 'info' | 'warn' | 'error';

export const LOG_LEVEL_RANK: Record<LogLevel, number> = {
  debug: 10,
  info: 20,
  warn: 30,
  error: 40,
};

// Every call is written; the rank exists so a quieter minimum can be chosen in one place.
const MIN_LEVEL: LogLevel = 'debug';

export interface RendererLogger {
  debug(message: string, context?: ContextMap): void;
  info(message: string, context?: ContextMap): void;
  warn(message: string, context?: ContextMap): void;
  error(message: string, context?: ContextMap): void;
  withContext(context: ContextMap): RendererLogger;
}

// Values appear in their default text form, objects included, exactly as String() renders them.
function textOf(value: unknown): string {
  return String(value);
}

function contextSuffix(context: ContextMap): string {
  const items: string[] = [];
  const sessionId = context.sessionId;
  if (sessionId !== undefined && sessionId !== null && sessionId !== '') {
    items.push(`session=${textOf(sessionId)}`);
  }
  for (const [name, value] of Object.entries(context)) {
    if (name !== 'sessionId') {
      items.push(`${name}=${textOf(value)}`);
    }
  }
  return items.length > 0 ? ` ${items.join(' ')}` : '';
}

export function formatLogLine(
  time: Date,
  scope: string,
  level: LogLevel,
  message: string,
  context: ContextMap,
): string {
  return `[${time.toISOString()}][renderer:${scope}][${level.toUpperCase()}] ${message}${contextSuffix(context)}`;
}

const CONSOLE_CHANNEL: Record<LogLevel, (line: string) => void> = {
  debug: (line) => {
    console.debug(line);
  },
  info: (line) => {
    console.info(line);
  },
  warn: (line) => {
    console.warn(line);
  },
  error: (line) => {
    console.error(line);
  },
};

/** A console logger for one module. It never reaches the backend: use `logRenderer` for that. */
export function createRendererLogger(scope: string, base: ContextMap = {}): RendererLogger {
  const write = (level: LogLevel, message: string, context?: ContextMap) => {
    if (LOG_LEVEL_RANK[level] < LOG_LEVEL_RANK[MIN_LEVEL]) {
      return;
    }
    // Spreading keeps the base names first, with the call's values winning.
    const merged = { ...base, ...context };
    CONSOLE_CHANNEL[level](formatLogLine(new Date(), scope, level, message, merged));
  };
  return {
    debug: (message, context) => {
      write('debug', message, context);
    },
    info: (message, context) => {
      write('info', message, context);
    },
    warn: (message, context) => {
      write('warn', message, context);
    },
    error: (message, context) => {
      write('error', message, context);
    },
    withContext: (context) => createRendererLogger(scope, { ...base, ...context }),
  };
}
