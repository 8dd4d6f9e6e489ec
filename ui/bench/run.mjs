// Bundles a benchmark written in TypeScript and runs it: node bench/run.mjs [name]
import { rolldown } from 'rolldown';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL, fileURLToPath } from 'node:url';

const name = process.argv[2] ?? 'grid';
const here = fileURLToPath(new URL('.', import.meta.url));
const out = mkdtempSync(join(tmpdir(), 'kavix-bench-'));
try {
  const bundle = await rolldown({ input: join(here, `${name}.ts`), platform: 'node', logLevel: 'silent' });
  await bundle.write({ dir: out, format: 'esm', entryFileNames: 'bench.mjs' });
  await import(pathToFileURL(join(out, 'bench.mjs')).href);
} finally {
  rmSync(out, { recursive: true, force: true });
}
