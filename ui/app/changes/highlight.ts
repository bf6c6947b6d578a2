// Syntax colouring for the diff view: Prism grammars through refractor, a few common languages
// only, so the panel's lazily loaded bundle stays small.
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

/**
 * The diff library's tokenizer expects the highlighter of refractor 3, which answered a list of
 * nodes; refractor 5 answers a root holding them.
 */
export const highlighter = {
  highlight: ((text: string, language: string) =>
    refractor.highlight(text, language).children) as unknown as typeof refractor.highlight,
};

export function canHighlight(language: string | null): language is string {
  return language !== null && refractor.registered(language);
}
