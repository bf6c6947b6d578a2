// The output the terminal benchmarks show: plain text, SGR colours, cursor moves and erases,
// and the recorded frames of the real Codex CLI, repeated to the wanted size and closed by a
// unique end line, so a page can tell that the last byte is on screen.
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const fixtures = join(repoRoot, 'tests', 'fixtures', 'codex-cli-0.177');
const recordings = [
  'fresh-turn-quit.jsonl',
  'resume-ctrl-c.jsonl',
  'status-panel.jsonl',
  'sign-in-screen.jsonl',
  'trust-prompt.jsonl',
];

// Everything the agent printed in one recording, without what the terminal answered.
function recordedOutput(name) {
  const lines = readFileSync(join(fixtures, name), 'utf8').split('\n').slice(1);
  let out = '';
  for (const line of lines) {
    if (line.trim() === '') continue;
    const entry = JSON.parse(line);
    if (typeof entry.out === 'string') out += entry.out;
  }
  // Leave the alternate screen, synchronized output and any colour the frame left on.
  return `${out}\x1b[?2026l\x1b[?1049l\x1b[0m\r\n`;
}

function syntheticBlock(n) {
  let out = '';
  for (let i = 0; i < 40; i++) {
    const colour = 31 + ((n + i) % 7);
    out += `line ${n}.${i}: the quick brown fox jumps over the lazy dog 0123456789 ✓ ünïcödé\r\n`;
    out += `\x1b[${colour}m${'coloured '.repeat(6)}\x1b[1;${colour + 1}mbold\x1b[0m \x1b[38;5;${(n + i) % 256}m256\x1b[0m\r\n`;
    if (i % 8 === 0) out += `\x1b[3A\x1b[2K\x1b[10Gmoved\x1b[3B\r\x1b[K\x1b[s\x1b[1;1H\x1b[u\r\n`;
  }
  return out;
}

/** `totalBytes` of mixed output (UTF-8), the last line being `endLine`. */
export function mixedOutput(totalBytes, endLine) {
  const pieces = recordings.map((name) => Buffer.from(recordedOutput(name)));
  for (let n = 0; n < 8; n++) pieces.push(Buffer.from(syntheticBlock(n)));
  const tail = Buffer.from(`\x1b[?2026l\x1b[?1049l\x1b[0m\r\n${endLine}\r\n`);
  const body = [];
  let size = 0;
  for (let i = 0; size + tail.length < totalBytes; i++) {
    const piece = pieces[i % pieces.length];
    const room = totalBytes - tail.length - size;
    // The last piece is cut at a line start so no sequence is left open.
    const cut = piece.length <= room ? piece : piece.subarray(0, piece.lastIndexOf(10, room) + 1);
    body.push(cut);
    size += cut.length;
    if (cut.length < piece.length) break;
  }
  body.push(tail);
  return Buffer.concat(body);
}

/** Splits text into pieces of at most `size` UTF-16 units without cutting a surrogate pair. */
export function chunks(text, size) {
  const out = [];
  for (let at = 0; at < text.length;) {
    let end = Math.min(text.length, at + size);
    const last = text.charCodeAt(end - 1);
    if (end < text.length && last >= 0xd800 && last <= 0xdbff) end--;
    out.push(text.slice(at, end));
    at = end;
  }
  return out;
}

export const MiB = 1024 * 1024;
