// Small sRGB samples of images, shared by the palette and the composition
// analysis. The viewer offers what it has already loaded, so neither fetches
// the image a second time.

export interface PixelSample {
  width: number;
  height: number;
  data: Uint8ClampedArray;
}

export const SAMPLE_SIDE = 256;
const CAPACITY = 8;

export function sampleSize(width: number, height: number): { width: number; height: number } {
  const s = Math.min(1, SAMPLE_SIDE / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * s)), height: Math.max(1, Math.round(height * s)) };
}

export type Drawable = CanvasImageSource;

// Nearest-neighbour reduction of a drawn source to the sample size.
export function sampleDrawable(source: Drawable, width: number, height: number): PixelSample {
  const size = sampleSize(width, height);
  const canvas = document.createElement('canvas');
  canvas.width = size.width;
  canvas.height = size.height;
  const ctx = canvas.getContext('2d', { colorSpace: 'srgb', willReadFrequently: true });
  if (!ctx) throw new Error('无法读取图像颜色');
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(source, 0, 0, size.width, size.height);
  const img = ctx.getImageData(0, 0, size.width, size.height, { colorSpace: 'srgb' });
  return { width: img.width, height: img.height, data: img.data };
}

export async function fetchSample(url: string): Promise<PixelSample> {
  const res = await fetch(url, { credentials: 'omit' });
  if (!res.ok) throw new Error('无法读取原图');
  const bitmap = await createImageBitmap(await res.blob());
  try {
    return sampleDrawable(bitmap, bitmap.width, bitmap.height);
  } finally {
    bitmap.close();
  }
}

export class ImageSampleCache {
  private entries = new Map<string, Promise<PixelSample>>();

  constructor(
    private readonly load: (url: string) => Promise<PixelSample> = fetchSample,
    private readonly sample: (source: Drawable, w: number, h: number) => PixelSample = sampleDrawable,
  ) {}

  get(url: string): Promise<PixelSample> {
    const hit = this.entries.get(url);
    if (hit) {
      this.entries.delete(url);
      this.entries.set(url, hit);
      return hit;
    }
    return this.store(url, this.load(url));
  }

  // `source` must already hold the picture. An image element's load event
  // does not mean its pixels are decoded (the viewer's images decode
  // asynchronously): drawn before that, it gives a blank sample, kept for
  // the URL. So an image is sampled once it has decoded, and one that cannot
  // decode is fetched instead.
  offer(url: string, source: Drawable, width: number, height: number): void {
    if (!(width > 0 && height > 0) || this.entries.has(url)) return;
    const decoded = 'decode' in source && typeof source.decode === 'function' ? source.decode() : Promise.resolve();
    this.store(
      url,
      decoded.then(
        () => this.sample(source, width, height),
        () => this.load(url),
      ),
    );
  }

  has(url: string): boolean {
    return this.entries.has(url);
  }

  private store(url: string, pending: Promise<PixelSample>): Promise<PixelSample> {
    this.entries.set(url, pending);
    if (this.entries.size > CAPACITY) this.entries.delete(this.entries.keys().next().value!);
    // A failed sample is not kept: the next read tries again. Only this very
    // entry goes; a newer one for the same URL stays.
    pending.catch(() => {
      if (this.entries.get(url) === pending) this.entries.delete(url);
    });
    return pending;
  }
}

export const imageSamples = new ImageSampleCache();
