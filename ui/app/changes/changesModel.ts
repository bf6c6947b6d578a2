// What the Changes panel shows, as plain data: labels, the diff library's hunk shape, the text
// "Ask Codex" sends. No React, no DOM.
import type { ChangeData, HunkData } from 'react-diff-view';
import type { ChangeTotals, DiffHunkData, FileName } from '../../bridge/types';

/** "4 files · +120 −8"; empty when nothing changed. */
/** Tells files apart by their exact names: two names that are not UTF-8 can show alike. */
export function fileKey(file: FileName): string {
  return file.pathBytes === undefined ? file.path : `\0${file.pathBytes}`;
}

export function totalsLabel(totals: ChangeTotals | undefined): string {
  if (!totals || totals.files === 0) return '';
  const files = totals.files === 1 ? '1 file' : `${String(totals.files)} files`;
  return `${files} · +${String(totals.added)} −${String(totals.removed)}`;
}

/** The backend's hunks in the shape the diff view takes. */
export function toViewHunks(hunks: DiffHunkData[]): HunkData[] {
  return hunks.map((hunk) => ({
    content:
      `@@ -${String(hunk.oldStart)},${String(hunk.oldLines)} ` +
      `+${String(hunk.newStart)},${String(hunk.newLines)} @@` +
      (hunk.section ? ` ${hunk.section}` : ''),
    oldStart: hunk.oldStart,
    newStart: hunk.newStart,
    oldLines: hunk.oldLines,
    newLines: hunk.newLines,
    changes: hunk.lines.map((line): ChangeData => {
      if (line.kind === 'added') {
        return {
          type: 'insert',
          isInsert: true,
          lineNumber: line.newLine ?? 0,
          content: line.text,
        };
      }
      if (line.kind === 'removed') {
        return {
          type: 'delete',
          isDelete: true,
          lineNumber: line.oldLine ?? 0,
          content: line.text,
        };
      }
      return {
        type: 'normal',
        isNormal: true,
        oldLineNumber: line.oldLine ?? 0,
        newLineNumber: line.newLine ?? 0,
        content: line.text,
      };
    }),
  }));
}

/** Every line of every hunk, in order: selection ranges are index ranges in this list. */
export function flatChanges(hunks: HunkData[]): ChangeData[] {
  return hunks.flatMap((hunk) => hunk.changes);
}

export interface LineSelection {
  anchor: number;
  focus: number;
}

/** A click selects one line; a shift-click stretches the selection from where it began. */
export function selectLine(
  current: LineSelection | null,
  index: number,
  extend: boolean,
): LineSelection {
  if (extend && current) return { anchor: current.anchor, focus: index };
  return { anchor: index, focus: index };
}

export function selectedChanges(changes: ChangeData[], sel: LineSelection | null): ChangeData[] {
  if (!sel) return [];
  const from = Math.min(sel.anchor, sel.focus);
  const to = Math.max(sel.anchor, sel.focus);
  return changes.slice(from, to + 1);
}

function lineNumberOf(change: ChangeData): number {
  if (change.type === 'normal') return change.newLineNumber;
  return change.lineNumber;
}

/** "lines 12–14" in the new file; for removed lines only, "removed lines 3–4" of the old. */
export function lineRangeLabel(changes: ChangeData[]): string {
  const current = changes.filter((change) => change.type !== 'delete');
  const basis = current.length > 0 ? current : changes;
  if (basis.length === 0) return '';
  const numbers = basis.map(lineNumberOf);
  const from = Math.min(...numbers);
  const to = Math.max(...numbers);
  const range = from === to ? `line ${String(from)}` : `lines ${String(from)}–${String(to)}`;
  return current.length > 0 ? range : `removed ${range}`;
}

function quoted(change: ChangeData): string {
  const sign = change.type === 'insert' ? '+' : change.type === 'delete' ? '-' : ' ';
  return `> ${sign}${change.content}`;
}

/** What "Ask Codex" sends: the file, the line range and the quoted lines, then the question. */
export function askCodexMessage(path: string, changes: ChangeData[], question: string): string {
  const head = `${path}, ${lineRangeLabel(changes)}:`;
  return [head, ...changes.map(quoted), '', question.trim()].join('\n');
}

const LANGUAGES: Record<string, string> = {
  c: 'c',
  h: 'c',
  cc: 'cpp',
  cpp: 'cpp',
  cxx: 'cpp',
  hpp: 'cpp',
  css: 'css',
  go: 'go',
  java: 'java',
  js: 'javascript',
  jsx: 'jsx',
  mjs: 'javascript',
  cjs: 'javascript',
  json: 'json',
  md: 'markdown',
  py: 'python',
  rs: 'rust',
  sh: 'bash',
  bash: 'bash',
  ts: 'typescript',
  tsx: 'tsx',
  yml: 'yaml',
  yaml: 'yaml',
  html: 'markup',
  xml: 'markup',
  svg: 'markup',
};

/** The highlighter's language for a file name; null when it has none for it. */
export function languageOf(path: string): string | null {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return null;
  return LANGUAGES[name.slice(dot + 1).toLowerCase()] ?? null;
}
