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
