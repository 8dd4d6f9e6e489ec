// What the image-generation panel decides, kept apart from React so it can
// be driven with a real registry in tests.
import { errorText } from '../../lib/native';
import { PLUGINS_CHANGED, type GenerationRequest, type GenerationResult, type ImageGenRegistry, type ImageGenerator } from './registry';

export interface GeneratorListing {
  generators: ImageGenerator[];
  selected: string | null;
}

// The selection survives a re-read only while its generator is still listed.
export function readGenerators(registry: Pick<ImageGenRegistry, 'list'>, selected: string | null): GeneratorListing {
  const generators = registry.list();
  const kept = selected !== null && generators.some((g) => g.id === selected);
  return { generators, selected: kept ? selected : (generators[0]?.id ?? null) };
}

// Re-reads on every registry change, keeping the selection held at that
// moment; `apply` takes an updater (a React state setter fits). Returns the unsubscribe.
export function watchGenerators(
  registry: Pick<ImageGenRegistry, 'list'>,
  target: EventTarget,
  apply: (update: (prev: GeneratorListing) => GeneratorListing) => void,
): () => void {
  const handler = () => apply((prev) => readGenerators(registry, prev.selected));
  target.addEventListener(PLUGINS_CHANGED, handler);
  return () => target.removeEventListener(PLUGINS_CHANGED, handler);
}

export function badge(count: number): { text: string; ready: boolean } {
  return count > 0 ? { text: `${count} 个插件`, ready: true } : { text: '插件接口', ready: false };
}

export function generatorLabel(g: Pick<ImageGenerator, 'name' | 'version'>): string {
  return `${g.name} v${g.version}`;
}

export function canGenerate(selected: string | null, prompt: string, running: boolean): boolean {
  return selected !== null && !running && prompt.trim() !== '';
}

export function generationRequest(prompt: string, itemId: string | null): GenerationRequest {
  return { prompt: prompt.trim(), width: 1024, height: 1024, referenceItemIds: itemId === null ? [] : [itemId] };
}

// What the panel shows of an answer: only text members count, so a plug-in
// that answers nothing (or something odd) shows nothing rather than breaking the panel.
export interface ShownResult {
  prompt: string;
  dataUrl: string | null;
  filePath: string | null;
}

export function shownResult(prompt: string, answer: unknown): ShownResult {
  const r = (typeof answer === 'object' && answer !== null ? answer : {}) as GenerationResult;
  return {
    prompt,
    dataUrl: typeof r.dataUrl === 'string' && r.dataUrl !== '' ? r.dataUrl : null,
    filePath: typeof r.filePath === 'string' && r.filePath !== '' ? r.filePath : null,
  };
}

export type Outcome = { result: ShownResult } | { error: string };

// Runs the selected generator once. Null when there is nothing to run
// (no selection, a blank prompt, or the generator went away meanwhile).
export async function runGeneration(
  registry: Pick<ImageGenRegistry, 'get'>,
  selected: string | null,
  prompt: string,
  itemId: string | null,
): Promise<Outcome | null> {
  if (!canGenerate(selected, prompt, false)) return null;
  const generator = registry.get(selected!);
  if (!generator) return null;
  const request = generationRequest(prompt, itemId);
  try {
    // Inside the try so that a generator throwing before it returns a promise is caught too.
    const answer: unknown = await generator.generate(request);
    return { result: shownResult(request.prompt, answer) };
  } catch (e) {
    return { error: errorText(e) };
  }
}
