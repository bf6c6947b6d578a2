import { describe, expect, it } from 'vitest';
import {
  badgeFor,
  countNeedingUser,
  notificationFor,
  parseSessionStatus,
  statusMapFrom,
  windowTitle,
  type SessionStatus,
} from './sessionStatus';

function status(
  s: SessionStatus['status'],
  detail: Record<string, unknown> | null = null,
  id = 'local-1',
): SessionStatus {
  return { internalId: id, status: s, detail, time: '2026-12-15T10:00:00+00:00' };
}

describe('parsing', () => {
  it('keeps well-formed payloads and drops the rest', () => {
    const result = statusMapFrom({
      statuses: [
        { internalId: 'a', status: 'waiting', detail: { kind: 'permission' }, time: 't' },
        { internalId: 'b', status: 'sleeping', detail: null, time: 't' },
        { internalId: 3, status: 'idle' },
        'junk',
        { internalId: 'c', status: 'exited', detail: [1], time: 5 },
      ],
    });
    expect([...result.keys()]).toEqual(['a', 'c']);
    expect(result.get('c')).toEqual({ internalId: 'c', status: 'exited', detail: null, time: '' });
    expect(statusMapFrom(null).size).toBe(0);
    expect(parseSessionStatus({ internalId: 'x' })).toBeNull();
  });
});

describe('badges', () => {
  it.each([
    [status('working'), 'working', 'working'],
    [status('waiting', { kind: 'permission', id: 'x' }), 'waiting', 'needs you'],
    [status('done'), 'done', '✓ done'],
    [status('exited', { code: 3 }), 'exited', 'exited 3'],
    [status('exited', { signal: 9 }), 'exited', 'exited (signal 9)'],
    [status('starting'), 'quiet', 'starting'],
    [status('disconnected', { error: 'broke' }), 'exited', 'disconnected'],
  ])('%o reads as %s / %s', (s, tone, text) => {
    expect(badgeFor(s)).toMatchObject({ tone, text });
  });

  it.each(['idle', 'running', 'stopped'] as const)('%s shows no badge', (s) => {
    expect(badgeFor(status(s))).toBeNull();
  });
});

describe('window title', () => {
  it('counts the listed sessions that need the user', () => {
    const map = new Map([
      ['a', status('waiting', null, 'a')],
      ['b', status('done', null, 'b')],
      ['c', status('working', null, 'c')],
      ['gone', status('waiting', null, 'gone')],
    ]);
    const needing = countNeedingUser(map, ['a', 'b', 'c', 'd']);
    expect(needing).toBe(2);
    expect(windowTitle(needing)).toBe('(2) Pavora');
    expect(windowTitle(0)).toBe('Pavora');
  });
});

describe('notifications', () => {
  it.each([
    ['waiting', status('working'), status('waiting', { kind: 'permission' }), /Needs you/],
    ['done', status('working'), status('done'), /Done/],
    ['an error exit', status('idle'), status('exited', { code: 2 }), /exited 2/],
    ['a signal', status('idle'), status('exited', { signal: 9 }), /signal 9/],
    ['a first report', undefined, status('waiting'), /Needs you/],
  ])('tells of %s', (_name, previous, next, body) => {
    expect(notificationFor(previous, next, ' Build ')).toEqual({
      title: 'Build',
      body: expect.stringMatching(body) as unknown,
    });
  });

  it.each([
    ['a clean exit', status('idle'), status('exited', { code: 0 })],
    ['our own stop', status('idle'), status('stopped')],
    ['work starting', status('idle'), status('working')],
    ['the same wait twice', status('waiting', { id: 'x' }), status('waiting', { id: 'x' })],
  ])('keeps quiet about %s', (_name, previous, next) => {
    expect(notificationFor(previous, next, 'Build')).toBeNull();
  });

  it('names an unlabelled session', () => {
    expect(notificationFor(undefined, status('done'), '')?.title).toBe('Untitled session');
  });
});
