// Which media URL the viewer shows for an item, and where it goes after a
// failed load.
import { thumbnailUrl } from '../../lib/helpers';

export type ItemKind = 'video' | 'bookmark' | 'pdf' | 'model' | 'image';

const VIDEO = new Set(['mp4', 'mov', 'webm', 'mkv', 'avi', 'm4v', 'mts', 'wmv']);
const MODEL = new Set(['obj', 'stl', 'max', 'ma', 'mb', 'fbx', 'blend', 'glb', 'gltf', 'ply']);
// Formats the web view cannot decode: the native side converts them.
const RASTER_ONLY = new Set([
  'tga', 'dds', 'hdr', 'exr', 'psd', 'psb', 'ff', 'farbfeld', 'pnm', 'pbm', 'pgm', 'ppm', 'pam', 'ico',
  'tif', 'tiff', 'heic', 'heif', 'jxr', 'wdp', 'hdp', 'dng',
]);
const NO_PREVIEW = new Set(['gif', 'svg', 'apng', 'webp']);

export const PREVIEW_SIDE = 1600;
const PREVIEW_PIXELS = 4_000_000;
const PREVIEW_BYTES = 16 * 1024 * 1024;

export function itemKind(ext: string | null | undefined): ItemKind {
  const e = (ext ?? '').toLowerCase();
  if (VIDEO.has(e)) return 'video';
  if (e === 'url') return 'bookmark';
  if (e === 'pdf') return 'pdf';
  if (MODEL.has(e)) return 'model';
  return 'image';
}

export const isRasterOnly = (ext: string | null | undefined) => RASTER_ONLY.has((ext ?? '').toLowerCase());

export interface MediaUrls {
  thumb: string;
  full: string;
  raster: string;
  model: string;
  preview: string;
}

export function mediaUrls(base: string, id: string, libraryRoot: string, lastModified: number | null | undefined): MediaUrls {
  const lib = libraryRoot === '' ? '' : `?library=${encodeURIComponent(libraryRoot)}`;
  const at = (kind: string) => `${base}/${kind}/${encodeURIComponent(id)}${lib}`;
  const v = encodeURIComponent(String(lastModified ?? 0));
  return {
    thumb: thumbnailUrl(base, id, libraryRoot === '' ? null : libraryRoot),
    full: at('full'),
    raster: at('raster'),
    model: at('model'),
    preview: `${at('preview')}${lib === '' ? '?' : '&'}v=${v}`,
  };
}

export interface SizedItem {
  ext: string;
  width: number;
  height: number;
  size: number;
}

// Large images start from the native scaled preview.
export function prefersPreview(item: SizedItem): boolean {
  const ext = (item.ext ?? '').toLowerCase();
  if (itemKind(ext) !== 'image' || NO_PREVIEW.has(ext)) return false;
  const { width, height, size } = item;
  if (!(width > 0 && height > 0) || Math.max(width, height) <= PREVIEW_SIDE) return false;
  return width * height >= PREVIEW_PIXELS || size >= PREVIEW_BYTES;
}

export interface SourceFailures {
  full: boolean;
  preview: boolean;
}

export const NO_FAILURES: SourceFailures = { full: false, preview: false };

export function fullResolutionUrl(urls: MediaUrls, ext: string, failures: SourceFailures): string {
  const e = (ext ?? '').toLowerCase();
  if (e === 'gif') return urls.full;
  return failures.full || isRasterOnly(e) ? urls.raster : urls.full;
}

export function displayedUrl(urls: MediaUrls, item: SizedItem, failures: SourceFailures): string {
  if (prefersPreview(item) && !failures.preview) return urls.preview;
  return fullResolutionUrl(urls, item.ext, failures);
}

export type LoadFailure = { kind: 'preview' } | { kind: 'full' } | { kind: 'final' };

// Chain: preview, full, raster, failure card; a GIF has no fallback.
export function onLoadError(failedUrl: string, urls: MediaUrls, ext: string): LoadFailure {
  if (failedUrl === urls.preview) return { kind: 'preview' };
  if ((ext ?? '').toLowerCase() === 'gif' || failedUrl === urls.raster) return { kind: 'final' };
  return { kind: 'full' };
}

export function applyFailure(failures: SourceFailures, f: LoadFailure): SourceFailures {
  if (f.kind === 'preview') return { ...failures, preview: true };
  if (f.kind === 'full') return { ...failures, full: true };
  return failures;
}

// While the scaled preview shows, the item's size stands, turned to the
// preview's orientation.
export function trueSize(
  item: { width: number; height: number },
  showingPreview: boolean,
  natural: { width: number; height: number } | null,
): { width: number; height: number } {
  if (showingPreview) {
    if (natural && natural.width > 0 && natural.height > 0) {
      const previewWide = natural.width > natural.height;
      const itemWide = item.width > item.height;
      if (previewWide !== itemWide) return { width: item.height, height: item.width };
    }
    return { width: item.width, height: item.height };
  }
  return natural ?? { width: item.width, height: item.height };
}

// The preview is upgraded when the shown size needs more pixels than it has.
export function needsFullResolution(itemLongSide: number, scale: number, dpr: number, previewLongSide: number): boolean {
  return itemLongSide * scale * dpr > previewLongSide;
}
