// Syntax colouring for the diff view: Prism grammars through refractor, a few common languages
// only, so the panel's lazily loaded bundle stays small.
import {
  computeNewLineNumber,
  computeOldLineNumber,
  type HunkData,
  type HunkTokens,
  type TokenNode,
} from 'react-diff-view';
import { refractor } from 'refractor/core';
import bash from 'refractor/bash';
import c from 'refractor/c';
import cpp from 'refractor/cpp';
import css from 'refractor/css';
import go from 'refractor/go';
import java from 'refractor/java';
import json from 'refractor/json';
import markdown from 'refractor/markdown';
import markup from 'refractor/markup';
import python from 'refractor/python';
import rust from 'refractor/rust';
import tsx from 'refractor/tsx';
import yaml from 'refractor/yaml';
import { flatChanges } from './changesModel';

for (const syntax of [
  bash,
  c,
  cpp,
  css,
  go,
  java,
  json,
  markdown,
  markup,
  python,
  rust,
  tsx,
  yaml,
]) {
  refractor.register(syntax);
}

type Root = ReturnType<typeof refractor.highlight>;
type Node = Root['children'][number];
type Element = Extract<Node, { type: 'element' }>;

/**
 * One side's text as the diff library lays it out: each change's line at its number (the last
 * one given for a number wins), the lines before and between them empty, up to the number of
 * the side's last change. Colouring the whole text keeps constructs that span lines intact.
 */
function sideText(hunks: HunkData[], side: 'old' | 'new'): string {
  const rows: (string | undefined)[] = [];
  let last = 0;
  for (const change of flatChanges(hunks)) {
    const number = side === 'old' ? computeOldLineNumber(change) : computeNewLineNumber(change);
    if (number < 1) continue;
    rows[number - 1] = change.content;
    last = number;
  }
  rows.length = last;
  return Array.from(rows, (row) => row ?? '').join('\n');
}

/**
 * The highlighter's nodes cut at line breaks: the tokens of each line, each inside copies of the
 * elements around it, by line index. A line with no text has no entry. Linear in the text and
 * the nodes, where the diff library's own tokenizer copies every line read so far for each token
 * and takes minutes over a long line or a change far down a long file.
 */
function tokenLines(nodes: readonly Node[]): TokenNode[][] {
  const lines: TokenNode[][] = [];
  let line = 0;
  // The elements around the text being read, outermost first, and their copies on this line.
  const open: Element[] = [];
  let copies: TokenNode[] = [];
  const append = (value: string) => {
    let siblings = (lines[line] ??= []);
    open.forEach((element, depth) => {
      let copy = copies[depth];
      if (copy === undefined) {
        copy = { ...element, children: [] };
        siblings.push(copy);
        copies[depth] = copy;
      }
      siblings = copy.children ?? [];
    });
    const previous = siblings[siblings.length - 1];
    if (previous?.type === 'text') previous.value = `${String(previous.value)}${value}`;
    else siblings.push({ type: 'text', value });
  };
  const walk = (children: readonly Node[]) => {
    for (const node of children) {
      if (node.type === 'text') {
        node.value.split('\n').forEach((piece, i) => {
          if (i > 0) {
            line++;
            copies = [];
          }
          if (piece !== '') append(piece);
        });
      } else if (node.type === 'element') {
        open.push(node);
        walk(node.children);
        open.pop();
        copies.length = Math.min(copies.length, open.length);
      }
    }
  };
  walk(nodes);
  return lines;
}

/** The diff view's tokens: both sides of the hunks coloured in `language`. */
export function colourHunks(hunks: HunkData[], language: string): HunkTokens {
  return {
    old: tokenLines(refractor.highlight(sideText(hunks, 'old'), language).children),
    new: tokenLines(refractor.highlight(sideText(hunks, 'new'), language).children),
  };
}

export function canHighlight(language: string | null): language is string {
  return language !== null && refractor.registered(language);
}
