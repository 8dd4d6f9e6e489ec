// What the viewer hands to the panels that plug into it. Each is optional:
// an absent panel shows nothing and the viewer does the plain thing
// (a GIF animates in the image element, a model shows its failure card).
import type { ComponentType, CSSProperties, RefObject } from 'react';
import type { ItemDetail } from '../../lib/types';

export interface ViewerPaletteProps {
  // Unset until the display has loaded; the full-resolution URL once its
  // overlay has loaded.
  sourceUrl: string | null;
  loading: boolean;
  // Samples come from the scaled preview.
  preview: boolean;
}

export interface ViewerGuidesProps {
  src: string;
  infoDir: string;
  name: string;
  width: number;
  height: number;
  // The transform every shown layer takes (pose, rotation, flips).
  layerTransform: string;
  fullscreen: boolean;
  active: boolean;
  onActiveChange(active: boolean): void;
}

export interface GifReady {
  width: number;
  height: number;
  frameCount: number;
}

export interface ViewerGifProps {
  src: string;
  paused: boolean;
  frame: number;
  style: CSSProperties;
  canvasRef: RefObject<HTMLCanvasElement | null>;
  onReady(info: GifReady): void;
  onError(message: string): void;
  onFrame(index: number): void;
}

export interface ViewerModelProps {
  src: string;
  name: string;
  // The file's extension, shown while the model loads.
  format: string;
  onFailed(): void;
}

export interface ViewerImageGenProps {
  item: ItemDetail;
}

export interface ViewerPanels {
  Palette?: ComponentType<ViewerPaletteProps>;
  Guides?: ComponentType<ViewerGuidesProps>;
  GifPlayer?: ComponentType<ViewerGifProps>;
  Model?: ComponentType<ViewerModelProps>;
  ImageGen?: ComponentType<ViewerImageGenProps>;
  // The sample cache: loaded images and GIF canvases are offered under their URL.
  offerSample?: (url: string, source: CanvasImageSource) => void;
}

export interface LocalCollection {
  onCollect(): void;
  collecting: boolean;
  notice: string | null;
  error: string | null;
}
