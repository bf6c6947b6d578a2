import { expect, test } from 'vitest';

import { WriteBatcher } from './writeBatcher';

// A widget stand-in whose writes finish only when the test says so.
function slowWidget() {
  const writes: string[] = [];
  const finishers: (() => void)[] = [];
  return {
    writes,
    write: (text: string, done: () => void) => {
      writes.push(text);
      finishers.push(done);
    },
    finishNext: () => finishers.shift()?.(),
  };
}

test('one write in flight; what arrives meanwhile goes out as one batch, in order', () => {
  const widget = slowWidget();
  const batcher = new WriteBatcher(widget.write);
  const done: string[] = [];
  batcher.push('a');
  batcher.push('b', () => done.push('b'));
  batcher.push('c', () => done.push('c'));
  expect(widget.writes).toEqual(['a']);
  widget.finishNext();
  expect(widget.writes).toEqual(['a', 'bc']);
  expect(done).toEqual([]);
  widget.finishNext();
  expect(done).toEqual(['b', 'c']);
});

test('keyed callbacks run once per batch; the waiting text is capped from its oldest lines', () => {
  const widget = slowWidget();
  const batcher = new WriteBatcher(widget.write, 16);
  const runs: string[] = [];
  batcher.push('first');
  for (const n of ['1', '2', '3']) batcher.push(`line ${n}\n`, () => runs.push(n), 'after');
  widget.finishNext();
  expect(widget.writes[1]).toBe('line 3\n');
  widget.finishNext();
  expect(runs).toEqual(['3']);
});

test('a write that throws does not stall later writes', () => {
  let fail = true;
  const writes: string[] = [];
  const batcher = new WriteBatcher((text, done) => {
    if (fail) throw new Error('widget gone');
    writes.push(text);
    done();
  });
  expect(() => {
    batcher.push('x');
  }).toThrow('widget gone');
  fail = false;
  batcher.push('y');
  expect(writes).toEqual(['y']);
});

test('taken(): settles when the waiting text goes to the widget, or when the batcher goes', async () => {
  const widget = slowWidget();
  const batcher = new WriteBatcher(widget.write);
  const settled: string[] = [];
  await batcher.taken(); // nothing waiting
  batcher.push('a');
  batcher.push('b');
  void batcher.taken().then(() => settled.push('b taken'));
  await Promise.resolve();
  expect(settled).toEqual([]);
  widget.finishNext();
  await Promise.resolve();
  expect(settled).toEqual(['b taken']);
  batcher.push('c');
  void batcher.taken().then(() => settled.push('disposed'));
  batcher.dispose();
  await Promise.resolve();
  expect(settled).toEqual(['b taken', 'disposed']);
});

// A batcher whose urgency the test sets, and whose deferred steps run when the test says so.
function pacedBatcher(urgentWrite: number) {
  const widget = slowWidget();
  const deferred: (() => void)[] = [];
  const pacing = {
    isUrgent: false,
    urgent: () => pacing.isUrgent,
    urgentWrite,
    later: (run: () => void) => deferred.push(run),
  };
  const batcher = new WriteBatcher(widget.write, undefined, pacing);
  const runDeferred = () => deferred.shift()?.();
  return { widget, pacing, batcher, deferred, runDeferred };
}

test('while urgent, writes are cut to the bound; callbacks and taken() wait for the last piece', async () => {
  const { widget, pacing, batcher, runDeferred } = pacedBatcher(4);
  const done: string[] = [];
  let taken = false;
  batcher.push('go');
  pacing.isUrgent = true;
  batcher.push('0123456789', () => done.push('all'));
  void batcher.taken().then(() => (taken = true));
  for (let i = 0; i < 3; i++) {
    widget.finishNext();
    runDeferred();
  }
  await Promise.resolve();
  expect(widget.writes).toEqual(['go', '0123', '4567', '89']);
  expect(done).toEqual([]);
  expect(taken).toBe(true);
  widget.finishNext();
  expect(done).toEqual(['all']);
  runDeferred();
  expect(batcher.busy).toBe(false);
});

test('while urgent, the next write waits for a task of its own and is sized then', () => {
  const { widget, pacing, batcher, deferred, runDeferred } = pacedBatcher(4);
  batcher.push('go');
  pacing.isUrgent = true;
  batcher.push('0123456789');
  widget.finishNext();
  // The widget's slice ends before anything more is handed over: an answer is taken in first.
  expect(widget.writes).toEqual(['go']);
  expect(deferred).toHaveLength(1);
  batcher.push('ab');
  // The answer came before the deferred step ran; that write still waits for the widget's next
  // task, so it is short, and its callback takes the rest.
  pacing.isUrgent = false;
  runDeferred();
  expect(widget.writes).toEqual(['go', '0123']);
  widget.finishNext();
  expect(widget.writes).toEqual(['go', '0123', '456789ab']);
  expect(deferred).toHaveLength(0);
});

test('a write from a push is short; the write from the callback takes all that waits', () => {
  const { widget, pacing, batcher, deferred, runDeferred } = pacedBatcher(4);
  batcher.push('0123456789');
  expect(widget.writes).toEqual(['0123']);
  batcher.push('abc');
  widget.finishNext();
  expect(widget.writes).toEqual(['0123', '456789abc']);
  pacing.isUrgent = true;
  batcher.push('123456');
  widget.finishNext();
  pacing.isUrgent = false;
  batcher.push('789');
  runDeferred();
  widget.finishNext();
  widget.finishNext();
  expect(deferred).toHaveLength(0);
  expect(widget.writes).toEqual(['0123', '456789abc', '1234', '56789']);
  expect(batcher.busy).toBe(false);
});
