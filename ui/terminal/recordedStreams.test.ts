// Real agent streams through the view's output path: with run commands armed and allowed, a
// full-screen agent's screen must come out exactly as a bare widget draws it, and its answer
// "[PVR_RUN] echo hello" (drawn with cursor moves between the words) must not become a request.
import { Terminal } from '@xterm/headless';
import { afterEach, expect, test } from 'vitest';

import { collectRunRequests } from '../test/runRequestEvents';
import { DisplaySanitizer } from './displaySanitizer';
import { TerminalStates } from './outputMemory';
import { RunRequests } from './runRequests';
import type { ViewContext } from './viewContext';

// The recorded streams as they are in the repository, read as text at build time.
const streams = import.meta.glob<string>('../../tests/fixtures/codex-cli-0.177/*.jsonl', {
  query: '?raw',
  import: 'default',
  eager: true,
});
// Files named rollout-* beside them are the agent's own transcripts, not terminal streams.
const files = Object.keys(streams)
  .map((path) => path.slice(path.lastIndexOf('/') + 1))
  .filter((file) => !file.startsWith('rollout-'));

function recordedOutput(file: string): { chunks: string[]; cols: number; rows: number } {
  const text = Object.entries(streams).find(([path]) => path.endsWith(`/${file}`))?.[1] ?? '';
  const [head, ...lines] = text.trim().split('\n');
  const { cols, rows } = JSON.parse(head ?? '{}') as { cols: number; rows: number };
  const chunks = lines
    .map((line) => JSON.parse(line) as { out?: string })
    .flatMap((entry) => (entry.out === undefined ? [] : [entry.out]));
  return { chunks, cols, rows };
}

// The widget options of the view that change how text lands on the screen.
function widget(cols: number, rows: number): Terminal {
  return new Terminal({ cols, rows, convertEol: true, allowProposedApi: true });
}

function write(term: Terminal, text: string): Promise<void> {
  return new Promise((done) => {
    term.write(text, done);
  });
}

function screenText(term: Terminal): string {
  const buffer = term.buffer.active;
  const rows: string[] = [];
  for (let i = 0; i < buffer.length; i++)
    rows.push(buffer.getLine(i)?.translateToString(true) ?? '');
  return `${buffer.type}\n${rows.join('\n')}`;
}

const requests = collectRunRequests();
afterEach(() => {
  delete window.__pvrRunQueue;
});

test('the recorded streams are here', () => {
  expect(files).toContain('fresh-turn-quit.jsonl');
});

test.each(files)('%s: same screen as a bare widget, no request', async (file) => {
  const { chunks, cols, rows } = recordedOutput(file);
  const bare = widget(cols, rows);
  const viewed = widget(cols, rows);
  const shown: string[] = [];
  const states = new TerminalStates();
  const ctx = {
    props: () => ({
      terminalId: 'local-1',
      allowRunCommand: true,
      startedHere: false,
      onLoadingChange: () => undefined,
    }),
    states,
    loading: false,
  } as unknown as ViewContext;
  const sanitizer = new DisplaySanitizer();
  const runs = new RunRequests(ctx, (_id, text) => shown.push(sanitizer.sanitize(text, true)));
  states.get('local-1').armNotBefore = 0;

  for (const chunk of chunks) {
    await write(bare, chunk);
    shown.push(sanitizer.sanitize(runs.scanOutput('local-1', chunk), true));
    await write(viewed, shown.splice(0).join(''));
  }
  // a marker line still carried is released once no output follows
  await new Promise((done) => setTimeout(done, 400));
  await write(viewed, shown.splice(0).join(''));

  expect(states.get('local-1').runArmed).toBe(true);
  expect(screenText(viewed)).toBe(screenText(bare));
  expect(requests).toEqual([]);
});
