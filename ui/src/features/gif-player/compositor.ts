// The animation's picture: one RGBA buffer, kept for the player's life,
// onto which frames are drawn in order by their disposal rules. Its size is
// the logical screen's up to a pixel budget and a sample of the screen past
// it, so a header that claims a vast screen costs no more than the budget.
// Nothing picture-sized is allocated per frame: what a frame that restores
// the previous picture covers is kept row by row as its data reaches the
// rows, and only the area that changed since the last drawing is handed on.
import { drawFrame, makePicture, type Axis, type GifFrame, type ParsedGif, type Picture } from './gif';

const RESTORE_BACKGROUND = 2;
const RESTORE_PREVIOUS = 3;
// 4096 × 4096: the largest picture kept at full resolution. The page holds
// about four times its bytes (the picture, the canvas, the engine's tiles
// and copies of it for painting): some 260 MB here at this size.
export const PICTURE_PIXELS = 16 * 1024 * 1024;
// Composited frames kept so that stepping back does not replay the whole
// animation: at most this many bytes and this many copies.
export const SNAPSHOT_BYTES = 32 * 1024 * 1024;
export const MAX_SNAPSHOTS = 16;

// Picture pixels, ends exclusive.
export interface Area {
  x: number;
  y: number;
  width: number;
  height: number;
}

// The picture indices that the screen range [start, start + length) covers.
function span(a: Axis, start: number, length: number): [number, number] {
  const screen = a.at.length;
  return [a.from[Math.min(screen, Math.max(0, start))], a.from[Math.min(screen, Math.max(0, start + length))]];
}

// The picture under a frame before it was drawn, in the rows its data
// reached. The store grows with those rows, never past the frame's
// rectangle on the picture, and is reused from frame to frame.
class RowBackup {
  private store = new Uint8ClampedArray(0);
  private rows: number[] = [];
  private x0 = 0;
  private x1 = 0;

  get byteLength(): number {
    return this.store.byteLength;
  }

  begin(x0: number, x1: number): void {
    this.rows.length = 0;
    this.x0 = x0;
    this.x1 = x1;
  }

  save(pixels: Uint8ClampedArray, width: number, y: number, most: number): void {
    const rowBytes = (this.x1 - this.x0) * 4;
    const at = this.rows.length * rowBytes;
    if (at + rowBytes > this.store.length) {
      const grown = new Uint8ClampedArray(Math.min(most * rowBytes, Math.max(at + rowBytes, this.store.length * 2)));
      grown.set(this.store.subarray(0, at));
      this.store = grown;
    }
    this.store.set(pixels.subarray((y * width + this.x0) * 4, (y * width + this.x1) * 4), at);
    this.rows.push(y);
  }

  // Puts the rows back and answers the area they cover, or null when none.
  restore(pixels: Uint8ClampedArray, width: number): Area | null {
    if (this.rows.length === 0) return null;
    const rowBytes = (this.x1 - this.x0) * 4;
    let top = Infinity;
    let bottom = -1;
    this.rows.forEach((y, i) => {
      pixels.set(this.store.subarray(i * rowBytes, (i + 1) * rowBytes), (y * width + this.x0) * 4);
      top = Math.min(top, y);
      bottom = Math.max(bottom, y);
    });
    this.rows.length = 0;
    return { x: this.x0, y: top, width: this.x1 - this.x0, height: bottom + 1 - top };
  }

  clear(): void {
    this.rows.length = 0;
  }
}

const EMPTY = () => [Infinity, Infinity, -Infinity, -Infinity];

// Renders frame n of the animation, stepping forward from the last frame it
// rendered, or from the nearest kept snapshot at or before an earlier one.
export class GifCompositor {
  readonly picture: Picture;
  readonly snapshotEvery: number;
  private index = -1;
  private readonly backup = new RowBackup();
  private readonly snapshots = new Map<number, Uint8ClampedArray>();
  // What changed since the last `takeChanged`, and what frames painted since
  // the picture was last clear: x0, y0, x1, y1.
  private changed = EMPTY();
  private inked = EMPTY();

  constructor(
    readonly gif: ParsedGif,
    { pictureBytes = PICTURE_PIXELS * 4, snapshotBytes = SNAPSHOT_BYTES } = {},
  ) {
    this.picture = makePicture(gif.width, gif.height, Math.max(1, Math.floor(pictureBytes / 4)));
    const frameBytes = this.picture.pixels.byteLength;
    const room = Math.min(MAX_SNAPSHOTS, Math.floor(snapshotBytes / frameBytes));
    this.snapshotEvery = room > 0 ? Math.max(1, Math.ceil(gif.frames.length / (room + 1))) : Infinity;
  }

  get width(): number {
    return this.picture.cols.size;
  }

  get height(): number {
    return this.picture.rows.size;
  }

  get count(): number {
    return this.gif.frames.length;
  }

  // Bytes of pixels held: the picture, the backup of the rows under a frame
  // that restores the previous picture, the snapshots.
  get heldBytes(): number {
    let n = this.picture.pixels.byteLength + this.backup.byteLength;
    for (const s of this.snapshots.values()) n += s.byteLength;
    return n;
  }

  render(n: number): Uint8ClampedArray {
    const count = this.count;
    const target = count === 0 ? 0 : ((n % count) + count) % count;
    if (target < this.index) this.rewind(target);
    while (this.index < target) this.advance();
    return this.picture.pixels;
  }

  // The area that changed since the last call, or null when nothing did.
  takeChanged(): Area | null {
    const [x0, y0, x1, y1] = this.changed;
    this.changed = EMPTY();
    return x1 > x0 && y1 > y0 ? { x: x0, y: y0, width: x1 - x0, height: y1 - y0 } : null;
  }

  private touch(a: Area | null, box = this.changed): void {
    if (!a) return;
    box[0] = Math.min(box[0], a.x);
    box[1] = Math.min(box[1], a.y);
    box[2] = Math.max(box[2], a.x + a.width);
    box[3] = Math.max(box[3], a.y + a.height);
  }

  // Back to a snapshot, or to a clear picture: only what frames painted
  // since it was last clear is cleared, so a loop of small frames on a
  // large screen stays small.
  private rewind(target: number): void {
    const { width, height } = this;
    const pixels = this.picture.pixels;
    let from = -1;
    for (const at of this.snapshots.keys()) if (at <= target && at > from) from = at;
    if (from >= 0) {
      pixels.set(this.snapshots.get(from)!);
      this.inked = [0, 0, width, height];
      this.touch({ x: 0, y: 0, width, height });
    } else {
      const [x0, y0, x1, y1] = this.inked;
      for (let y = y0; y < y1; y++) pixels.fill(0, (y * width + x0) * 4, (y * width + x1) * 4);
      this.touch(x1 > x0 ? { x: x0, y: y0, width: x1 - x0, height: y1 - y0 } : null);
      this.inked = EMPTY();
    }
    this.index = from;
    this.backup.clear();
  }

  private advance(): void {
    const { frames } = this.gif;
    const { pixels, cols, rows } = this.picture;
    const prev = this.index >= 0 ? frames[this.index] : null;
    if (prev?.disposal === RESTORE_BACKGROUND) this.touch(this.clearRect(prev));
    else if (prev?.disposal === RESTORE_PREVIOUS) this.touch(this.backup.restore(pixels, this.width));
    this.backup.clear();
    this.index += 1;
    const f = frames[this.index];
    const keep = f.disposal === RESTORE_PREVIOUS;
    const [x0, x1] = span(cols, f.left, f.width);
    const [y0, y1] = span(rows, f.top, f.height);
    if (keep) this.backup.begin(x0, x1);
    let top = Infinity;
    let bottom = -1;
    drawFrame(this.picture, f, (y) => {
      if (keep) this.backup.save(pixels, this.width, y, y1 - y0);
      top = Math.min(top, y);
      bottom = Math.max(bottom, y);
    });
    if (bottom >= top) {
      const painted = { x: x0, y: top, width: x1 - x0, height: bottom + 1 - top };
      this.touch(painted);
      this.touch(painted, this.inked);
    }
    // A snapshot is the state after the frame, before its disposal; a frame
    // that restores the previous picture would need its backup too, so it gets none.
    const i = this.index;
    if (i > 0 && i % this.snapshotEvery === 0 && !keep && !this.snapshots.has(i)) this.snapshots.set(i, pixels.slice());
  }

  // Restoring to the background leaves the area transparent, as browsers do.
  private clearRect(f: GifFrame): Area | null {
    const { pixels, cols, rows } = this.picture;
    const [x0, x1] = span(cols, f.left, f.width);
    const [y0, y1] = span(rows, f.top, f.height);
    if (x1 <= x0 || y1 <= y0) return null;
    for (let y = y0; y < y1; y++) pixels.fill(0, (y * this.width + x0) * 4, (y * this.width + x1) * 4);
    return { x: x0, y: y0, width: x1 - x0, height: y1 - y0 };
  }
}
