import { waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

import { createCodexApi } from '../bridge/codexApi';
import { recordOutputEarly } from '../bridge/earlyOutput';
import { FakeShell, installFakeShell } from '../test/fakeShell';
import { collectRunRequests } from '../test/runRequestEvents';
import { DEFAULT_BACKGROUND } from './oscColours';
import { TerminalController } from './TerminalController';
import { viewLog, type ViewProps } from './viewContext';

// The widget parses and paints on timers of its own, slowly under jsdom: generous bounds.
const SLOW = { timeout: 5000 };
vi.setConfig({ testTimeout: 30000 });

// The widget asks the page for its pixel ratio through matchMedia, which jsdom lacks.
beforeEach(() => {
  window.matchMedia = (() => ({
    matches: false,
    addEventListener: () => undefined,
    removeEventListener: () => undefined,
    addListener: () => undefined,
    removeListener: () => undefined,
  })) as unknown as typeof window.matchMedia;
});

const requests = collectRunRequests();

let controller: TerminalController | null = null;
afterEach(() => {
  controller?.dispose();
  controller = null;
  delete window.__pvrRunQueue;
});

function setup(
  initial: Partial<ViewProps> = {},
  logText = 'from the log\r\n',
  {
    followed = [],
    live = [],
    beforeView,
  }: {
    followed?: string[];
    live?: string[];
    // Events the page received before the view existed, recorded as the page's entry does.
    beforeView?: [string, unknown][];
  } = {},
) {
  const shell = installFakeShell(
    new FakeShell({
      inspect_sessions: () => ({
        sessions: live.map((internalId) => ({ internalId, pty: { hasPty: true } })),
      }),
      get_session_log: () => ({ data: logText }),
      get_followed_transcripts: () => ({ internalIds: followed }),
    }),
  );
  if (beforeView) {
    const output = recordOutputEarly(shell);
    for (const [event, payload] of beforeView) shell.emit(event, payload);
    window.codexApi = createCodexApi(shell, { output });
  }
  const props: ViewProps = {
    terminalId: null,
    allowRunCommand: false,
    startedHere: false,
    onLoadingChange: vi.fn(),
    ...initial,
  };
  const container = document.createElement('div');
  document.body.appendChild(container);
  const view = new TerminalController(container, () => props);
  controller = view;
  view.mount();
  view.setTerminalId(props.terminalId);
  const emit = (event: string, payload: unknown) => {
    shell.listeners.get(event)?.forEach((handler) => {
      handler(payload);
    });
  };
  const screen = () => {
    const buffer = view.widget.buffer.active;
    const lines: string[] = [];
    for (let i = 0; i < buffer.length; i++) {
      lines.push(buffer.getLine(i)?.translateToString(true) ?? '');
    }
    return lines.join('\n');
  };
  const logged = (message: string) => {
    viewLog.flushRenderer();
    return shell.rendererEntries().filter((args) => args.msg === message);
  };
  const switchTo = (id: string | null) => {
    props.terminalId = id;
    view.setTerminalId(id);
  };
  return { shell, props, view, emit, screen, logged, switchTo };
}

describe('output and switching', () => {
  test('output of a hidden terminal stays in memory and is repainted from there', async () => {
    const { shell, emit, screen, switchTo } = setup();
    emit('terminal-data', { internalId: 'local-1', data: 'first terminal\r\n' });
    emit('terminal-data', { internalId: 'local-2', data: 'second terminal\r\n' });
    await waitFor(() => {
      expect(screen()).toContain('first terminal');
    }, SLOW);
    expect(screen()).not.toContain('second terminal');

    switchTo('local-2');
    await waitFor(() => {
      expect(screen()).toContain('second terminal');
    }, SLOW);
    expect(screen()).not.toContain('first terminal');
    switchTo('local-1');
    await waitFor(() => {
      expect(screen()).toContain('first terminal');
    }, SLOW);
    expect(shell.callsOf('get_session_log')).toEqual([]);
  });

  test('the shell and the app hear which terminal is shown, once per change, an adopted one too', () => {
    const shown: (string | null)[] = [];
    const { shell, emit, switchTo } = setup({
      onShownChange: (id) => {
        if (shown.at(-1) !== id) shown.push(id);
      },
    });
    const told = () => shell.callsOf('show_terminal').map((args) => args.internalId);
    expect(told()).toEqual([null]);
    // With none shown, the first output's terminal is taken up.
    emit('terminal-data', { internalId: 'local-1', data: 'a\r\n' });
    emit('terminal-data', { internalId: 'local-1', data: 'b\r\n' });
    emit('terminal-data', { internalId: 'local-2', data: 'c\r\n' });
    expect(told()).toEqual([null, 'local-1']);
    switchTo('local-2');
    switchTo('local-2');
    switchTo(null);
    expect(told()).toEqual([null, 'local-1', 'local-2', null]);
    expect(shown).toEqual([null, 'local-1', 'local-2', null]);
  });

  test("output the shell held back comes after a switch's repaint, in order, once", async () => {
    const { emit, screen, switchTo } = setup({ terminalId: 'local-1' }, '', {
      live: ['local-1', 'local-2'],
    });
    emit('terminal-data', { internalId: 'local-1', data: 'shown\r\n' });
    emit('terminal-data', { internalId: 'local-2', data: 'kept one\r\n' });
    await waitFor(() => {
      expect(screen()).toContain('shown');
    }, SLOW);
    switchTo('local-2');
    // What the shell still held of it, handed over once told.
    emit('terminal-data', { internalId: 'local-2', data: 'held two\r\n' });
    await waitFor(() => {
      expect(screen()).toContain('held two');
    }, SLOW);
    expect(screen().match(/kept one|held two/g)).toEqual(['kept one', 'held two']);
    expect(screen()).not.toContain('shown');
  });

  test('a terminal never shown loads the tail of its log', async () => {
    const { shell, screen } = setup({ terminalId: 'local-9' });
    await waitFor(() => {
      expect(screen()).toContain('from the log');
    }, SLOW);
    expect(shell.callsOf('get_session_log')[0]).toEqual({
      internalId: 'local-9',
      maxBytes: 8 * 1024 * 1024,
    });
  });

  test('the loading overlay lasts as long as the log fetch, not the settling after it', async () => {
    const { shell, props, switchTo } = setup();
    let answer: (value: { data: string }) => void = () => undefined;
    shell.on('get_session_log', () => new Promise((done) => (answer = done)));
    switchTo('local-7');
    expect(props.onLoadingChange).toHaveBeenLastCalledWith(true);
    answer({ data: 'from the log\r\n' });
    // Well before the 1600 ms the widget is given to settle after a log.
    await waitFor(
      () => {
        expect(props.onLoadingChange).toHaveBeenLastCalledWith(false);
      },
      { timeout: 800 },
    );
  });

  test('a terminal started by this page shows its output at once, with no log fetch', async () => {
    const { shell, props, emit, screen, switchTo } = setup();
    props.startedHere = true;
    switchTo('task-1');
    emit('terminal-data', { internalId: 'task-1', data: 'task output\r\n' });
    await waitFor(() => {
      expect(screen()).toContain('task output');
    }, SLOW);
    // Another new one whose output came before its tab was shown.
    emit('terminal-data', { internalId: 'task-2', data: 'early output\r\n' });
    switchTo('task-2');
    await waitFor(() => {
      expect(screen()).toContain('early output');
    }, SLOW);
    expect(shell.callsOf('get_session_log')).toEqual([]);
    expect(props.onLoadingChange).not.toHaveBeenCalledWith(true);
  });

  test('after a reload a live agent shows its log, then what it printed since', async () => {
    // The backend logs output before it sends it: the log has what reached the page too.
    const log = 'printed before the reload\r\nprinted after\r\n';
    const { shell, emit, screen, switchTo } = setup({}, log, { live: ['local-1'] });
    // The page learns the agent was running before it, then the agent prints, then the page
    // shows it.
    await new Promise((done) => setTimeout(done, 50));
    emit('terminal-data', { internalId: 'local-1', data: 'printed after\r\n' });
    switchTo('local-1');
    await waitFor(() => {
      expect(screen()).toContain('printed before the reload');
    }, SLOW);
    expect(screen().split('printed after')).toHaveLength(2);
    expect(shell.callsOf('get_session_log')).toHaveLength(1);
  });

  test.each([
    {
      what: 'an agent started before the view listened shows its first lines, no log fetched',
      beforeView: [
        ['terminal-reset', { internalId: 'local-1' }],
        ['terminal-data', { internalId: 'local-1', data: 'banner\r\n' }],
        ['terminal-data', { internalId: 'local-1', data: 'cursor answer\r\n' }],
      ] as [string, unknown][],
      want: ['banner', 'cursor answer'],
      logFetches: 0,
    },
    {
      what: 'an agent that printed before the page shows its log, then what came after, once',
      beforeView: [['terminal-data', { internalId: 'local-1', data: 'printed after\r\n' }]] as [
        string,
        unknown,
      ][],
      want: ['printed before the page', 'printed after'],
      logFetches: 1,
    },
  ])('$what', async ({ beforeView, want, logFetches }) => {
    const log = 'printed before the page\r\nprinted after\r\n';
    const { shell, emit, screen, switchTo } = setup({}, log, { live: ['local-1'], beforeView });
    // The view has had the inspection's answer before the selection shows the terminal.
    await new Promise((done) => setTimeout(done, 50));
    switchTo('local-1');
    emit('terminal-data', { internalId: 'local-1', data: 'live\r\n' });
    await waitFor(() => {
      expect(screen()).toContain('live');
    }, SLOW);
    await waitFor(() => {
      const lines = screen().split('\n');
      expect(lines.filter((line) => line !== '')).toEqual([...want, 'live']);
    }, SLOW);
    expect(shell.callsOf('get_session_log')).toHaveLength(logFetches);
  });

  test('a session resumed while its log loads shows the log, then new output, each once', async () => {
    const { shell, emit, screen, switchTo } = setup();
    let answer: (value: { data: string }) => void = () => undefined;
    shell.on('get_session_log', () => new Promise((done) => (answer = done)));
    switchTo('local-5');
    // The resumed agent prints; the backend logs before it sends, so the log read has it too.
    emit('terminal-reset', { internalId: 'local-5' });
    emit('terminal-data', { internalId: 'local-5', data: 'resumed\r\n' });
    emit('terminal-data', { internalId: 'local-5', data: 'after\r\n' });
    answer({ data: 'from before\r\nresumed\r\n' });
    await waitFor(() => {
      expect(screen()).toContain('after');
    }, SLOW);
    const lines = screen().split('\n');
    expect(lines.filter((line) => line === 'resumed')).toHaveLength(1);
    expect(lines.indexOf('from before')).toBeLessThan(lines.indexOf('resumed'));
    expect(lines.indexOf('resumed')).toBeLessThan(lines.indexOf('after'));
  });
});

test.each([
  ['a colour setting', '\u001b]11;#123456\u0007'],
  ['a setting, then a query', '\u001b]11;#123456\u0007\u001b]11;?\u0007'],
])('colours: after %s the widget is back on the default pair', async (_, announced) => {
  const { view, emit, screen } = setup();
  const background = () => view.widget.options.theme?.background;
  emit('terminal-data', { internalId: 'local-1', data: 'ready\r\n' });
  await waitFor(() => {
    expect(screen()).toContain('ready');
  }, SLOW);
  expect(background()).toBe(DEFAULT_BACKGROUND);
  emit('terminal-data', { internalId: 'local-1', data: `${announced}coloured\r\n` });
  expect(background()).toBe('#123456');
  await waitFor(() => {
    expect(screen()).toContain('coloured');
    expect(background()).toBe(DEFAULT_BACKGROUND);
  }, SLOW);
});

test('a log that arrives once another terminal is shown is not painted', async () => {
  const { shell, screen, switchTo } = setup();
  let finish: (text: string) => void = () => undefined;
  shell.on('get_session_log', (args) =>
    args.internalId === 'local-2'
      ? { data: 'second session\r\n' }
      : new Promise((done) => {
          finish = (text) => {
            done({ data: text });
          };
        }),
  );
  switchTo('local-1');
  switchTo('local-2');
  await waitFor(() => {
    expect(screen()).toContain('second session');
  }, SLOW);
  finish('first session\r\n');
  await new Promise((done) => setTimeout(done, 100));
  expect(screen()).toContain('second session');
  expect(screen()).not.toContain('first session');
});

describe("the agent's requests (the real agent starts with these)", () => {
  const startup = '\u001b[?u\u001b[8$p\u001b[?1007$p\u001b[c\u001b[6nstarted\r\n';
  const answers = (shell: FakeShell) =>
    shell.callsOf('send_terminal_input').map((call) => String(call.data));

  test('in live output the widget answers them', async () => {
    const { shell, emit } = setup();
    emit('terminal-data', { internalId: 'local-1', data: startup });
    await waitFor(() => {
      expect(answers(shell).join('')).toMatch(/\u001b\[\?1;2c.*\u001b\[\d+;\d+R/);
    }, SLOW);
  });

  test('in a log shown again they get no answer and do not end the loading', async () => {
    const { shell, props, screen, logged } = setup({ terminalId: 'local-9' }, startup);
    await waitFor(() => {
      expect(screen()).toContain('started');
    }, SLOW);
    await new Promise((done) => setTimeout(done, 50));
    expect(answers(shell)).toEqual([]);
    expect(props.onLoadingChange).toHaveBeenCalledWith(true);
    expect(logged('Overlay').map((args) => (args.ctx as { reason?: string }).reason)).not.toContain(
      'input-forced-unblock',
    );
  });

  test('in output repainted from memory they get no answer', async () => {
    const { shell, emit, screen, switchTo } = setup();
    emit('terminal-data', { internalId: 'local-1', data: startup });
    await waitFor(() => {
      expect(answers(shell)).not.toEqual([]);
    }, SLOW);
    const answered = answers(shell).length;
    switchTo('local-2');
    switchTo('local-1');
    await waitFor(() => {
      expect(screen()).toContain('started');
    }, SLOW);
    await new Promise((done) => setTimeout(done, 50));
    expect(answers(shell)).toHaveLength(answered);
  });
});

test('resets: same id debounced, others handled, one only after a manual restart', () => {
  const { emit, logged } = setup();
  const handled = () => logged('Handled terminal reset').map((args) => args.ctx);
  emit('terminal-reset', { internalId: 'local-1' });
  emit('terminal-reset', { internalId: 'local-1' });
  emit('terminal-reset', { internalId: 'local-2' });
  expect(handled()).toEqual([{ sessionId: 'local-1' }, { sessionId: 'local-2' }]);
  window.dispatchEvent(new CustomEvent('pvr-manual-restart'));
  emit('terminal-reset', { internalId: 'local-3' });
  emit('terminal-reset', { internalId: 'local-4' });
  expect(handled()).toHaveLength(3);
});

test('a key typed while loading is sent, ends loading and shows held output first', async () => {
  const { shell, props, view, emit, screen } = setup();
  shell.on('get_session_log', () => new Promise(() => undefined));
  props.terminalId = 'local-1';
  view.setTerminalId('local-1');
  expect(props.onLoadingChange).toHaveBeenLastCalledWith(true);
  emit('terminal-data', { internalId: 'local-1', data: 'held back\r\n' });
  expect(screen()).not.toContain('held back');

  view.widget.input('x');
  expect(props.onLoadingChange).toHaveBeenLastCalledWith(false);
  await Promise.resolve();
  expect(shell.callsOf('send_terminal_input')).toEqual([{ internalId: 'local-1', data: 'x' }]);
  await waitFor(() => {
    expect(screen()).toContain('held back');
  }, SLOW);
});

test('fallback keys: never from a text field or with Command, mapped otherwise', () => {
  const { shell, emit } = setup();
  emit('terminal-data', { internalId: 'local-1', data: 'ready\r\n' });
  const field = document.createElement('input');
  document.body.appendChild(field);
  const press = (target: EventTarget, init: KeyboardEventInit) => {
    target.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, ...init }));
  };
  press(field, { key: 'a' });
  press(document.body, { key: 'c', metaKey: true });
  press(document.body, { key: 'Enter' });
  press(document.body, { key: 'c', ctrlKey: true });
  expect(shell.callsOf('send_terminal_input')).toEqual([
    { internalId: 'local-1', data: '\r' },
    { internalId: 'local-1', data: '\u0003' },
  ]);
});

// Each target sits in a fresh tree: `place` returns the element that has the focus.
function inside(root: HTMLElement, html: string, selector: string): HTMLElement {
  root.innerHTML = html;
  const found = root.querySelector<HTMLElement>(selector);
  if (!found) throw new Error(`no ${selector} in ${html}`);
  return found;
}

const ownReceivers: { what: string; place: (root: HTMLElement) => HTMLElement }[] = [
  {
    what: 'an item of a menu',
    place: (root) =>
      inside(
        root,
        '<div role="menu"><div role="menuitem" tabindex="-1">Copy</div></div>',
        'div div',
      ),
  },
  {
    what: 'text inside a dialog',
    place: (root) => inside(root, '<div role="dialog"><p tabindex="-1">Delete?</p></div>', 'p'),
  },
  { what: 'a button', place: (root) => root.appendChild(document.createElement('button')) },
  { what: 'a text area', place: (root) => root.appendChild(document.createElement('textarea')) },
  { what: 'a choice list', place: (root) => root.appendChild(document.createElement('select')) },
  {
    what: 'an editable block',
    place: (root) =>
      inside(root, '<div contenteditable="true"><span tabindex="-1">x</span></div>', 'span'),
  },
];

test.each(ownReceivers)('fallback keys leave alone $what, and its focus', ({ place }) => {
  const { shell, emit } = setup();
  emit('terminal-data', { internalId: 'local-1', data: 'ready\r\n' });
  const root = document.body.appendChild(document.createElement('div'));
  try {
    const target = place(root);
    target.focus();
    const focused = document.activeElement;
    for (const key of ['Enter', 'ArrowDown', 'a']) {
      target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
    }
    expect(shell.callsOf('send_terminal_input')).toEqual([]);
    expect(document.activeElement).toBe(focused);
  } finally {
    root.remove();
  }
});

test('a fallback key a handler on the way took is not sent again', () => {
  const { shell, emit } = setup();
  emit('terminal-data', { internalId: 'local-1', data: 'ready\r\n' });
  const tab = document.body.appendChild(document.createElement('div'));
  tab.addEventListener('keydown', (event) => {
    event.preventDefault();
  });
  try {
    tab.dispatchEvent(
      new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }),
    );
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'x', bubbles: true }));
    expect(shell.callsOf('send_terminal_input')).toEqual([{ internalId: 'local-1', data: 'x' }]);
  } finally {
    tab.remove();
  }
});

test.each([
  { what: 'becomes one request', followed: false, known: [], expected: 1 },
  { what: 'gives none when the transcript is followed', followed: true, known: [], expected: 0 },
  {
    what: 'gives none when a page loaded later is told the transcript is followed',
    followed: null,
    known: ['local-1'],
    expected: 0,
  },
])('a run line cut across chunks is hidden and $what', async ({ followed, known, expected }) => {
  const { emit, screen } = setup({ allowRunCommand: true }, undefined, { followed: known });
  if (followed === null) await new Promise((done) => setTimeout(done, 0));
  else emit('agent-transcript', { internalId: 'local-1', following: followed });
  emit('terminal-data', { internalId: 'local-1', data: 'agent ready\r\n' });
  emit('terminal-data', { internalId: 'local-1', data: '• [PVR_RUN] echo hel' });
  emit('terminal-data', { internalId: 'local-1', data: 'lo\r\nafter the request\r\n' });
  await waitFor(() => {
    expect(screen()).toContain('after the request');
  }, SLOW);
  expect(screen()).not.toContain('PVR_RUN');
  expect(requests).toEqual(
    Array(expected).fill({ command: 'echo hello', sessionId: 'local-1', source: 'codex' }),
  );
});
