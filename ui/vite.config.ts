import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

// The build output is compiled into the program and served from its own
// scheme, so asset URLs are absolute paths below that origin. Each app is a
// chunk of its own, loaded on demand; what they share lands in shared chunks.
export default defineConfig({
  base: '/',
  plugins: [react()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: { polyfill: false },
    // The page is read from memory: no need to inline small assets.
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        // The command client, helpers and the shared sheet: one chunk that
        // every app loads.
        manualChunks(id: string) {
          if (/\/src\/(lib|apps\/WindowState|styles\/shared)/.test(id)) return 'shared';
          return undefined;
        },
      },
    },
  },
  worker: {
    format: 'es',
  },
  test: {
    // Plain modules run in Node; a test of a component asks for a DOM with
    // `// @vitest-environment happy-dom` at its top.
    setupFiles: ['./src/test/setup.ts'],
  },
});
