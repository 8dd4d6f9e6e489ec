import { Icon } from '../../lib/icons';
import { folderGlyphs, type FolderGlyphKey } from './model';

const masks = new Map<FolderGlyphKey, string>();

/** A CSS image of the glyph stroked in white, drawn once per key; empty when the page cannot draw. */
export function glyphMaskImage(key: FolderGlyphKey): string {
  const cached = masks.get(key);
  if (cached !== undefined) return cached;
  if (typeof document === 'undefined') return '';
  const canvas = document.createElement('canvas');
  canvas.width = 48;
  canvas.height = 48;
  const ctx = canvas.getContext('2d');
  if (!ctx) return '';
  ctx.scale(2, 2);
  ctx.strokeStyle = 'white';
  ctx.lineWidth = 1.7;
  ctx.lineJoin = 'round';
  ctx.lineCap = 'round';
  ctx.stroke(new Path2D(folderGlyphs[key].path));
  const image = `url(${canvas.toDataURL('image/png')})`;
  masks.set(key, image);
  return image;
}

export interface FolderGlyphProps {
  glyph: FolderGlyphKey | null;
  color: string | null;
  fallback?: 'folder' | 'sparkles';
}

export function FolderGlyph({ glyph, color, fallback = 'folder' }: FolderGlyphProps) {
  const mask = glyph ? glyphMaskImage(glyph) : '';
  if (mask !== '') {
    return (
      <span
        className="folder-glyph"
        aria-hidden="true"
        style={{ WebkitMaskImage: mask, maskImage: mask, color: color ?? undefined }}
      />
    );
  }
  return <Icon name={fallback} size={14} style={color ? { color } : undefined} />;
}
