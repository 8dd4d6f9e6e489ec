export interface TestGifFrame {
  left?: number;
  top?: number;
  width: number;
  height: number;
  indices: ArrayLike<number>;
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
