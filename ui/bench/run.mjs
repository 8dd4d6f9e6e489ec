// Bundles a benchmark written in TypeScript and runs it: node bench/run.mjs [name]
import { build } from 'vite';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL, fileURLToPath } from 'node:url';

const name = process.argv[2] ?? 'grid';
const here = fileURLToPath(new URL('.', import.meta.url));
const out = mkdtempSync(join(tmpdir(), 'kavix-bench-'));
try {
  // A server-side build: one ES module for node, without the page's config.
  await build({
    configFile: false,
    logLevel: 'silent',
    build: {
      ssr: join(here, `${name}.ts`),
      outDir: out,
      emptyOutDir: false,
      minify: false,
      rollupOptions: { output: { format: 'esm', entryFileNames: 'bench.mjs' } },
    },
  });
  await import(pathToFileURL(join(out, 'bench.mjs')).href);
} finally {
  rmSync(out, { recursive: true, force: true });
}
