// The panels that plug into the viewer stage: palette, composition guides,
// the GIF player, the 3D model view, image generation and the shared image
// samples. Both the workspace and the preview window hand the same set to
// their viewer.
import type { CSSProperties } from 'react';
import { CompositionGuides } from '../features/composition/CompositionGuides';
import { GifPlayer } from '../features/gif-player/GifPlayer';
import { ModelViewerPanel } from '../features/model-view/ModelViewerPanel';
import { ImageGenPanel } from '../features/plugins/ImageGenPanel';
import { PalettePanel } from '../features/palette/PalettePanel';
import { imageSamples } from '../features/palette/sampleCache';
import type { ViewerGifProps, ViewerGuidesProps, ViewerPaletteProps, ViewerPanels } from '../features/viewer/panels';

function Palette({ sourceUrl, loading, preview }: ViewerPaletteProps) {
  return <PalettePanel sourceUrl={sourceUrl ?? undefined} loading={loading} preview={preview} />;
}

function Guides(p: ViewerGuidesProps) {
  // The plane lies exactly where the image layers lie and moves with them.
  const style: CSSProperties = {
    top: '50%',
    left: '50%',
    width: p.width,
    height: p.height,
    marginLeft: -p.width / 2,
    marginTop: -p.height / 2,
    transform: p.layerTransform,
  };
  return (
    <CompositionGuides
      sourceUrl={p.src}
      assetPath={p.infoDir}
      name={p.name}
      width={p.width}
      height={p.height}
      imageStyle={style}
      fullscreen={p.fullscreen}
      active={p.active}
      onActiveChange={p.onActiveChange}
    />
  );
}

function Gif(p: ViewerGifProps) {
  return (
    <GifPlayer
      src={p.src}
      paused={p.paused}
      frame={p.frame}
      style={p.style}
      className="viewer-image is-loaded"
      canvasRef={p.canvasRef}
      onReady={(size, frameCount) => p.onReady({ ...size, frameCount })}
      onFrame={p.onFrame}
      onError={() => p.onError('GIF 播放失败')}
    />
  );
}

function offerSample(url: string, source: CanvasImageSource) {
  const w = source instanceof HTMLImageElement ? source.naturalWidth : (source as HTMLCanvasElement).width;
  const h = source instanceof HTMLImageElement ? source.naturalHeight : (source as HTMLCanvasElement).height;
  imageSamples.offer(url, source, w, h);
}

export const viewerPanels: ViewerPanels = { Palette, Guides, GifPlayer: Gif, Model: ModelViewerPanel, ImageGen: ImageGenPanel, offerSample };
