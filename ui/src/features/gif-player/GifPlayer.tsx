// The viewer's animated GIF: parsed once here and drawn one frame at a time
// on the stage's canvas, so the stage can pause, step and show the frame
// number.
// A file that cannot be decoded falls back to a plain image, which animates
// by itself without frame control.
import { useEffect, useState, type CSSProperties, type RefObject } from 'react';
import { useStableCallback } from '../../lib/hooks/useLatest';
import { parseGif } from './gif';
import { GifPlayback } from './playback';

export interface GifPlayerProps {
  src: string;
  paused: boolean;
  frame: number;
  style?: CSSProperties;
  className?: string;
  canvasRef: RefObject<HTMLCanvasElement | null>;
  onReady: (size: { width: number; height: number }, frameCount: number) => void;
  onFrame?: (index: number) => void;
  onError?: () => void;
}

export function GifPlayer({ src, paused, frame, style, className, canvasRef, onReady, onFrame, onError }: GifPlayerProps) {
  const [fallback, setFallback] = useState(false);
  const [playback, setPlayback] = useState<GifPlayback | null>(null);
  const ready = useStableCallback(onReady);
  const changed = useStableCallback((i: number) => onFrame?.(i));
  const failed = useStableCallback(() => onError?.());

  useEffect(() => {
    setFallback(false);
    setPlayback(null);
    const ctl = new AbortController();
    let current: GifPlayback | null = null;
    (async () => {
      const res = await fetch(src, { signal: ctl.signal });
      if (!res.ok) throw new Error(`GIF 加载失败 (${res.status})`);
      const data = await res.arrayBuffer();
      if (ctl.signal.aborted) return;
      const gif = parseGif(data);
      const canvas = canvasRef.current;
      const ctx = canvas?.getContext('2d');
      if (!canvas || !ctx) throw new Error('无法绘制 GIF');
      // The compositor's buffer is the canvas's image: always exactly the
      // logical screen's size, never copied.
      let image: ImageData | null = null;
      current = new GifPlayback(
        gif,
        {
          size: (w, h) => {
            canvas.width = w;
            canvas.height = h;
          },
          draw: (rgba, w, h) => {
            if (image === null || image.data !== rgba) image = new ImageData(rgba as Uint8ClampedArray<ArrayBuffer>, w, h);
            ctx.putImageData(image, 0, 0);
          },
        },
        { ready, frame: changed, error: failed },
      );
      current.start();
      setPlayback(current);
    })().catch((e) => {
      if (ctl.signal.aborted) return;
      console.error('[kavix] GIF 逐帧播放不可用，改为普通图片', e);
      setFallback(true);
    });
    return () => {
      ctl.abort();
      current?.stop();
    };
  }, [src, canvasRef, ready, changed, failed]);

  useEffect(() => {
    if (!playback || paused) return;
    playback.play();
    return () => playback.stop();
  }, [playback, paused]);

  useEffect(() => {
    if (playback && paused) playback.show(frame);
  }, [playback, paused, frame]);

  if (fallback)
    return (
      <img
        className={className}
        src={src}
        alt=""
        draggable={false}
        style={style}
        onLoad={(e) => ready({ width: e.currentTarget.naturalWidth, height: e.currentTarget.naturalHeight }, 0)}
        onError={failed}
      />
    );
  return <canvas ref={canvasRef} className={className} style={style} />;
}
