import react from '@vitejs/plugin-react';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

// The entry runs as soon as it is fetched (an async module script) and then imports the view's
// chunk. Naming that chunk in the page lets the web view fetch it beside the entry, instead of
// only once the entry has been evaluated.
function loadEntryEarly(): Plugin {
  return {
    name: 'pavora-load-entry-early',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html, context) {
        const view = Object.values(context.bundle ?? {}).find(
          (item) => item.type === 'chunk' && item.facadeModuleId?.endsWith('/start.tsx') === true,
        );
        if (!view) throw new Error("the view's chunk (start.tsx) is missing from the build");
        const entryTag = '<script type="module" crossorigin';
        if (!html.includes(entryTag)) throw new Error('the entry script is missing from the page');
        // Async: the entry's asks need no style sheet, so they need not wait for one to load.
        const preload = `<link rel="modulepreload" crossorigin href="./${view.fileName}">`;
        return html
          .replace(entryTag, '<script type="module" async crossorigin')
          .replace('</head>', `  ${preload}\n  </head>`);
      },
    },
  };
}

export default defineConfig({
  plugins: [react(), loadEntryEarly()],
  // The shell serves the page from its own scheme, so every asset path must be relative.
  base: './',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // WebKitGTK 2.40 (Debian 12) is the oldest engine that loads the page.
    target: 'safari16',
  },
  test: {
    environment: 'jsdom',
    globals: true,
    setupFiles: ['./test/setup.ts'],
    include: ['**/*.test.ts', '**/*.test.tsx'],
    restoreMocks: true,
  },
});
