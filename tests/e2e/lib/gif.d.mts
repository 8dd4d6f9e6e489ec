export interface TestGifFrame {
  left?: number;
  top?: number;
  width: number;
  height: number;
  // Row by row; or `fill`, one index for every pixel.
  indices?: ArrayLike<number>;
  fill?: number;
  delay?: number;
  disposal?: number;
  transparent?: number;
  interlaced?: boolean;
}
export function encodeGif(gif: {
  width: number;
  height: number;
  palette: [number, number, number][];
  frames: TestGifFrame[];
}): Uint8Array;
