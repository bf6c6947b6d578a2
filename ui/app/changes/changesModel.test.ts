import { describe, expect, it } from 'vitest';
import type { DiffHunkData } from '../../bridge/types';
import {
  askCodexMessage,
  flatChanges,
  languageOf,
  lineRangeLabel,
  selectLine,
  selectedChanges,
  toViewHunks,
  totalsLabel,
} from './changesModel';

const HUNK: DiffHunkData = {
  oldStart: 3,
  oldLines: 3,
  newStart: 3,
  newLines: 3,
  section: 'int main()',
  lines: [
    { kind: 'context', oldLine: 3, newLine: 3, text: 'a', noNewline: false },
    { kind: 'removed', oldLine: 4, newLine: null, text: 'b', noNewline: false },
    { kind: 'added', oldLine: null, newLine: 4, text: 'c', noNewline: false },
    { kind: 'context', oldLine: 5, newLine: 5, text: 'd', noNewline: false },
  ],
};

describe('the changes model', () => {
  it('labels totals the way the sidebar shows them', () => {
    expect(totalsLabel({ files: 4, added: 120, removed: 8 })).toBe('4 files · +120 −8');
    expect(totalsLabel({ files: 1, added: 0, removed: 2 })).toBe('1 file · +0 −2');
    expect(totalsLabel({ files: 0, added: 0, removed: 0 })).toBe('');
    expect(totalsLabel(undefined)).toBe('');
  });

  it("turns the backend's hunks into the diff view's, keeping line numbers", () => {
    const [hunk] = toViewHunks([HUNK]);
    expect(hunk?.content).toBe('@@ -3,3 +3,3 @@ int main()');
    expect(hunk?.changes).toEqual([
      { type: 'normal', isNormal: true, oldLineNumber: 3, newLineNumber: 3, content: 'a' },
      { type: 'delete', isDelete: true, lineNumber: 4, content: 'b' },
      { type: 'insert', isInsert: true, lineNumber: 4, content: 'c' },
      { type: 'normal', isNormal: true, oldLineNumber: 5, newLineNumber: 5, content: 'd' },
    ]);
  });

  it('selects a line, stretches with shift, and quotes the range for Codex', () => {
    const changes = flatChanges(toViewHunks([HUNK]));
    let sel = selectLine(null, 3, false);
    sel = selectLine(sel, 1, true);
    const chosen = selectedChanges(changes, sel);
    expect(chosen.map((c) => c.content)).toEqual(['b', 'c', 'd']);
    expect(lineRangeLabel(chosen)).toBe('lines 4–5');
    expect(askCodexMessage('src/x y.c', chosen, '  why?  ')).toBe(
      'src/x y.c, lines 4–5:\n> -b\n> +c\n>  d\n\nwhy?',
    );
    // Removed lines alone are named by their old numbers.
    expect(lineRangeLabel(selectedChanges(changes, selectLine(null, 1, false)))).toBe(
      'removed line 4',
    );
    expect(selectLine(sel, 2, false)).toEqual({ anchor: 2, focus: 2 });
  });

  it('finds a language for common files only', () => {
    expect(languageOf('src/a.tsx')).toBe('tsx');
    expect(languageOf('Main.CPP')).toBe('cpp');
    expect(languageOf('Makefile')).toBeNull();
    expect(languageOf('.bashrc')).toBeNull();
    expect(languageOf('dir.d/file')).toBeNull();
  });
});
