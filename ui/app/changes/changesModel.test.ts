import { tokenize, type TokenNode } from 'react-diff-view';
import { refractor } from 'refractor/core';
import { describe, expect, it } from 'vitest';
import type { DiffHunkData, DiffLineData } from '../../bridge/types';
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
import { colourHunks } from './highlight';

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

/** A line's coloured text as it reads: each run of text as "classes around it|text". */
function joinedRuns(nodes: TokenNode[] | undefined): string[] {
  const joined: string[] = [];
  const walk = (children: TokenNode[], classes: string) => {
    for (const node of children) {
      if (node.type !== 'text') {
        const own = (node.properties as { className?: string[] } | undefined)?.className ?? [];
        walk(node.children ?? [], `${classes}/${own.join('.')}`);
      } else if (node.value !== '') {
        const last = joined[joined.length - 1];
        if (last?.startsWith(`${classes}|`))
          joined[joined.length - 1] = `${last}${String(node.value)}`;
        else joined.push(`${classes}|${String(node.value)}`);
      }
    }
  };
  walk(nodes ?? [], '');
  return joined;
}

function added(from: number, texts: string[]): DiffHunkData {
  return {
    oldStart: from - 1,
    oldLines: 0,
    newStart: from,
    newLines: texts.length,
    section: '',
    lines: texts.map((text, i): DiffLineData => ({
      kind: 'added',
      oldLine: null,
      newLine: from + i,
      text,
      noNewline: false,
    })),
  };
}

describe('the colouring of a diff', () => {
  const twoHunks: DiffHunkData[] = [
    {
      oldStart: 1,
      oldLines: 3,
      newStart: 1,
      newLines: 3,
      section: '',
      lines: [
        { kind: 'context', oldLine: 1, newLine: 1, text: '/* opens', noNewline: false },
        {
          kind: 'removed',
          oldLine: 2,
          newLine: null,
          text: '   old */ let a = 1;',
          noNewline: false,
        },
        {
          kind: 'added',
          oldLine: null,
          newLine: 2,
          text: '   new */ let a = "x";',
          noNewline: false,
        },
        { kind: 'context', oldLine: 3, newLine: 3, text: '', noNewline: false },
      ],
    },
    added(40, ['function f(x: number) {', '  return `${x}`; // done', '}']),
  ];
  const markup = [added(1, ['<p>a</span><img src=x onerror="alert(1)">', '<!-- -->'])];

  it.each([
    [
      'c',
      [
        {
          ...HUNK,
          lines: HUNK.lines.map((line, i) => ({
            ...line,
            text: ['int main() {', '  return 0; /* a', '  return "b"; /* c', '} */'][i] ?? '',
          })),
        },
      ],
    ],
    ['tsx', twoHunks],
    ['markup', markup],
    ['python', [added(3, ['def f():', '    """doc', '    more"""', '    return 1'])]],
  ])('colours %s line for line as the diff library does', (language, hunks) => {
    const viewHunks = toViewHunks(hunks);
    const ours = colourHunks(viewHunks, language);
    const library = tokenize(viewHunks, {
      highlight: true,
      refractor: {
        highlight: (text: string, lang: string) => refractor.highlight(text, lang).children,
      },
      language,
    });
    for (const side of ['old', 'new'] as const) {
      const count = Math.max(ours[side].length, library[side].length);
      for (let i = 0; i < count; i++) {
        expect(joinedRuns(ours[side][i]), `${side} line ${String(i + 1)}`).toEqual(
          joinedRuns(library[side][i]),
        );
      }
    }
    // Coloured at all: some run sits in a token.
    expect(ours.new.flatMap(joinedRuns).some((run) => run.includes('token'))).toBe(true);
  });

  // The diff library's own tokenizer took from 10 s to over 30 s over each of these.
  it.each([
    ['one long line', [added(1, ['const v = { a: 1, b: "x", c: [1, 2, 3] };'.repeat(2500)])]],
    [
      'as many lines as a diff holds',
      [
        added(
          1,
          Array.from({ length: 20_000 }, (_, i) => `let v${String(i)} = [${String(i)}];`),
        ),
      ],
    ],
    [
      'a change four million lines down',
      [added(4_000_000, ['let tail = [1, 2, 3, 4, 5, 6, 7, 8];'])],
    ],
  ])('colours %s at once', (_, hunks) => {
    const viewHunks = toViewHunks(hunks);
    const started = performance.now();
    const tokens = colourHunks(viewHunks, 'tsx');
    expect(performance.now() - started).toBeLessThan(4000);
    const first = hunks[0]?.lines[0];
    expect(
      joinedRuns(tokens.new[(first?.newLine ?? 0) - 1])
        .map((run) => run.slice(run.indexOf('|') + 1))
        .join(''),
    ).toBe(first?.text);
  });
});
