import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

import { TerminalStates } from './outputMemory';
import { MARKER_CARRY_IDLE_MS } from './runMarkers';
import { collectRunRequests } from '../test/runRequestEvents';
import { queueRunRequest, RUN_QUEUE_LIMIT, RunRequests } from './runRequests';
import type { ViewContext } from './viewContext';

afterEach(() => {
  delete window.__pvrRunQueue;
});

test('the run queue keeps the newest fifty requests', () => {
  for (let i = 0; i < 51; i++) {
    queueRunRequest({ command: `cmd ${i}`, sessionId: 'local-1', source: 'codex' }, 1000 + i);
  }
  const queue = window.__pvrRunQueue ?? [];
  expect(queue).toHaveLength(RUN_QUEUE_LIMIT);
  expect(queue[0]).toEqual({ command: 'cmd 1', sessionId: 'local-1', source: 'codex', ts: 1001 });
  expect(queue.at(-1)?.command).toBe('cmd 50');
});

const requests = collectRunRequests();

describe('an unfinished marker line', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  // Two agent terminals, both armed and allowed to ask for runs; local-1 is shown.
  function setup() {
    const states = new TerminalStates();
    const ctx = {
      props: () => ({ terminalId: 'local-1', allowRunCommand: true }),
      states,
      loading: false,
      holdOutput: false,
      shownId: 'local-1',
    } as unknown as ViewContext;
    const shown: string[] = [];
    const runs = new RunRequests(ctx, (_id, text) => shown.push(text));
    for (const id of ['local-1', 'local-2']) {
      states.get(id).armNotBefore = 0;
      states.get(id).runArmed = true;
    }
    return { ctx, runs };
  }

  test.each([
    { what: 'is taken as it is when no more output comes', away: false, expected: 1 },
    // The rest of the line arrives while another terminal is shown, where it is not scanned:
    // the piece is only the start of the command.
    { what: 'gives nothing once its terminal is no longer shown', away: true, expected: 0 },
  ])('$what', ({ away, expected }) => {
    const { ctx, runs } = setup();
    expect(runs.scanOutput('local-1', '• [PVR_RUN] rm -rf build')).toBe('');
    // As a switch does: the terminal left forgets its piece, the one shown starts afresh.
    if (away) {
      ctx.shownId = 'local-2';
      runs.dropCarry('local-1');
      runs.disarm('local-2');
    }
    vi.advanceTimersByTime(MARKER_CARRY_IDLE_MS + 10);
    expect(requests).toEqual(
      Array(expected).fill({ command: 'rm -rf build', sessionId: 'local-1', source: 'codex' }),
    );
  });
});

describe('a typed request', () => {
  // The agent's input row shows what was typed; the echo goes to the widget.
  function typed(allowRunCommand: boolean) {
    const echoes: string[] = [];
    const rows = ['', '› pvr run make test'];
    const ctx = {
      props: () => ({ terminalId: 'local-1', allowRunCommand }),
      states: new TerminalStates(),
      loading: false,
      holdOutput: false,
      shownId: 'local-1',
      writer: { push: (text: string) => echoes.push(text) },
      term: {
        buffer: {
          active: {
            baseY: 0,
            cursorY: 1,
            getLine: (i: number) => ({ translateToString: () => rows[i] ?? '' }),
          },
        },
      },
    } as unknown as ViewContext;
    const runs = new RunRequests(ctx, () => undefined);
    ctx.states.get('local-1').runArmed = true;
    const takenFromTheAgent = runs.takeTypedInput('local-1', '\r');
    return { echoes, takenFromTheAgent };
  }

  test.each([
    { runTabs: true, runs: 1, echo: '[PVR] Running: make test' },
    // Nothing runs, and the echo says so rather than claiming a run.
    { runTabs: false, runs: 0, echo: '[PVR] Not run (Run tabs are off here): make test' },
  ])('with run tabs $runTabs: $echo', ({ runTabs, runs, echo }) => {
    const { echoes, takenFromTheAgent } = typed(runTabs);
    expect(takenFromTheAgent).toBe(true);
    expect(requests).toHaveLength(runs);
    expect(echoes).toEqual([`\r\n${echo}\r\n`]);
  });
});
