import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

const here = (path: string): string => fileURLToPath(new URL(path, import.meta.url));

// Pages that exist only for the window's end-to-end tests. They are bundled
// when the build runs with VORLANE_TEST_PAGES=1 and never ship otherwise.
const withTestPages = process.env['VORLANE_TEST_PAGES'] === '1';

// Source html under test-pages/ is served from /test/ in the built output.
function testPagesUnderTest(): Plugin {
  return {
    name: 'vorlane-test-pages-path',
    apply: 'build',
    enforce: 'post',
    generateBundle(_options, bundle) {
      for (const [key, file] of Object.entries(bundle)) {
        if (file.type !== 'asset' || !file.fileName.startsWith('test-pages/')) continue;
        const fileName = `test/${file.fileName.slice('test-pages/'.length)}`;
        delete bundle[key];
        this.emitFile({ type: 'asset', fileName, source: file.source });
      }
    },
  };
}

export default defineConfig({
  // The window serves the built files from the root of its own scheme
  // (vorlane://app/index.html, vorlane://app/assets/...), so paths are absolute.
  base: '/',
  plugins: [react(), ...(withTestPages ? [testPagesUnderTest()] : [])],
  server: {
    host: '127.0.0.1',
    port: 5173,
    strictPort: true,
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Under the window's Content-Security-Policy fonts fall back to default-src 'self',
    // so an asset inlined as a data: URL could be refused: emit every asset as a file.
    assetsInlineLimit: 0,
    rolldownOptions: {
      input: {
        main: here('./index.html'),
        ...(withTestPages ? { 'test-bridge': here('./test-pages/bridge.html') } : {}),
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}', 'test-pages/**/*.test.ts'],
    restoreMocks: true,
    unstubGlobals: true,
  },
});
