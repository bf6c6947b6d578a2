// Ending a process together with everything it started. A web view runs helper processes (web
// content, networking) that outlive a stopped or killed app for a moment and keep writing into
// its folders; a folder is removed only once every one of them has ended, so a clean-up never
// depends on timing.
import { readdirSync, readFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

// {ppid, start, state} of a process, null once it is gone. `start` (clock ticks since boot) tells
// a process from a later one that was given the same pid.
function readStat(pid) {
  let text;
  try {
    text = readFileSync(`/proc/${pid}/stat`, 'utf8');
  } catch {
    return null;
  }
  // The command name may hold spaces and parentheses: the fields start after the last ')'.
  const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
  return { state: fields[0], ppid: Number(fields[1]), start: fields[19] };
}

// The process and all its descendants as they are now: [{pid, start}], the process first.
// Taken while the process lives: once it ends, its children are handed to another parent.
export function processTree(rootPid) {
  const root = readStat(rootPid);
  if (!root) return [];
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const stat = readStat(name);
    if (!stat) continue;
    const pid = Number(name);
    if (!children.has(stat.ppid)) children.set(stat.ppid, []);
    children.get(stat.ppid).push({ pid, start: stat.start });
  }
  const tree = [{ pid: rootPid, start: root.start }];
  for (let i = 0; i < tree.length; i++) tree.push(...(children.get(tree[i].pid) ?? []));
  return tree;
}

// A zombie no longer runs; only its parent's wait is missing.
function running({ pid, start }) {
  const stat = readStat(pid);
  return stat !== null && stat.start === start && stat.state !== 'Z';
}

async function whileRunning(procs, ms) {
  const end = Date.now() + ms;
  let left = procs.filter(running);
  while (left.length && Date.now() < end) {
    await sleep(50);
    left = left.filter(running);
  }
  return left;
}

// Waits for every process in `tree` to end; those still running after `graceMs` are killed and
// waited for. Throws when one survives even that.
export async function awaitProcessesGone(tree, graceMs = 10000) {
  const left = await whileRunning(tree, graceMs);
  for (const { pid } of left) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // ended meanwhile
    }
  }
  const stuck = await whileRunning(left, 10000);
  if (stuck.length) {
    throw new Error(`processes still running: ${stuck.map((p) => p.pid).join(' ')}`);
  }
}

// Ends a child process and everything under it: sends `signal` (none: waits for it to end by
// itself), then waits as awaitProcessesGone does.
export async function endProcessTree(child, { signal = 'SIGTERM', graceMs = 10000 } = {}) {
  // An ended child's pid may already belong to someone else.
  if (child.exitCode !== null || child.signalCode !== null) return;
  const tree = processTree(child.pid);
  if (signal) child.kill(signal);
  await awaitProcessesGone(tree, graceMs);
}
