// The image-generation registry that plug-in scripts register with, offered
// to them as window.corvelDesk.imageGen.
export interface GenerationRequest {
  prompt: string;
  width: number;
  height: number;
  referenceItemIds: string[];
}

export interface GenerationResult {
  dataUrl?: string;
  filePath?: string;
}

export interface ImageGenerator {
  id: string;
  name: string;
  version: string;
  generate(request: GenerationRequest): GenerationResult | Promise<GenerationResult>;
}

export const PLUGINS_CHANGED = 'kavix:plugins-changed';

const GENERATOR_ID = /^[a-z0-9][a-z0-9._-]*$/i;

export class ImageGenRegistry {
  // A Map keeps insertion order, and a re-registered id keeps its place.
  private readonly generators = new Map<string, ImageGenerator>();

  constructor(private readonly target: EventTarget) {}

  register(generator: ImageGenerator): void {
    const id = generator?.id;
    if (typeof id !== 'string' || !GENERATOR_ID.test(id)) throw new Error(`非法的生图插件 id：${String(id)}`);
    if (typeof generator.name !== 'string' || generator.name === '' || typeof generator.generate !== 'function') {
      throw new Error(`生图插件 ${id} 缺少 name 或 generate()`);
    }
    this.generators.set(id, generator);
    this.changed();
  }

  unregister(id: string): void {
    this.generators.delete(id);
    this.changed();
  }

  list(): ImageGenerator[] {
    return [...this.generators.values()];
  }

  get(id: string): ImageGenerator | undefined {
    return this.generators.get(id);
  }

  private changed() {
    this.target.dispatchEvent(new Event(PLUGINS_CHANGED));
  }
}

declare global {
  interface Window {
    corvelDesk?: { imageGen: ImageGenRegistry };
  }
}

export const imageGen = new ImageGenRegistry(typeof window === 'undefined' ? new EventTarget() : window);
// Left in place when something set it first.
if (typeof window !== 'undefined' && window.corvelDesk === undefined) window.corvelDesk = { imageGen };
