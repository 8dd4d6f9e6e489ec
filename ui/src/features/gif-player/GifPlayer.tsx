// The viewer's animated GIF: decoded in a worker one frame at a time and
// drawn on the stage's canvas, so the stage can pause, step and show the
// frame number while the page keeps answering.
// A file the decoder cannot read falls back to a plain image, which animates
// by itself without frame control; one with a frame past the pixel budget
// fails, as the plain image would take the page down with it.
import { useEffect, useState, type CSSProperties, type RefObject } from 'react';
import { useStableCallback } from '../../lib/hooks/useLatest';
import { openChannel } from '../../workers/run';
import { decoderRoutine } from './decoder';
import { decoderWorker } from './decoderWorker';
import { GifPlayback, type Connect } from './playback';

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

// The engine paints a canvas into tiles of its box's size on the page, not
// of its own pixels: the box is the picture's size, scaled up to the place
// the stage gives it, and hidden until the picture's size is known. A
// header that claims a vast screen then costs no tiles of that size.
interface Fit {
  picture: { width: number; height: number };
  screen: { width: number; height: number };
  // Where the frames are decoded, for whoever looks at the page.
  decoder: 'worker' | 'page';
}

function boxed(style: CSSProperties | undefined, fit: Fit | null): CSSProperties {
  if (!fit) return { ...style, display: 'none' };
  const { picture, screen } = fit;
  if (!style || typeof style.width !== 'number' || typeof style.height !== 'number') return style ?? {};
  if (picture.width === screen.width && picture.height === screen.height) return style;
  const width = (style.width * picture.width) / screen.width;
  const height = (style.height * picture.height) / screen.height;
  const scale = `scale(${screen.width / picture.width}, ${screen.height / picture.height})`;
  return { ...style, width, height, marginLeft: -width / 2, marginTop: -height / 2, transform: style.transform ? `${style.transform} ${scale}` : scale };
}

const connect: Connect = (answer, failed) => openChannel(decoderWorker, decoderRoutine, answer, failed, 'GIF 解码线程不可用');

export function GifPlayer({ src, paused, frame, style, className, canvasRef, onReady, onFrame, onError }: GifPlayerProps) {
  const [fallback, setFallback] = useState(false);
  const [playback, setPlayback] = useState<GifPlayback | null>(null);
  const [fit, setFit] = useState<Fit | null>(null);
  const ready = useStableCallback(onReady);
  const changed = useStableCallback((i: number) => onFrame?.(i));
  const failed = useStableCallback(() => onError?.());

  useEffect(() => {
    setFallback(false);
    setPlayback(null);
    setFit(null);
    const ctl = new AbortController();
    let current: GifPlayback | null = null;
    const fallBack = (e: unknown) => {
      console.error('[kavix] GIF 逐帧播放不可用，改为普通图片', e);
      setFallback(true);
    };
    (async () => {
      const res = await fetch(src, { signal: ctl.signal });
      if (!res.ok) throw new Error(`GIF 加载失败 (${res.status})`);
      const data = await res.arrayBuffer();
      if (ctl.signal.aborted) return;
      const canvas = canvasRef.current;
      const ctx = canvas?.getContext('2d');
      if (!canvas || !ctx) throw new Error('无法绘制 GIF');
      // Only the changed area reaches the page, in a buffer of its own.
      const playback: GifPlayback = new GifPlayback(
        connect,
        {
          size: (w, h) => {
            canvas.width = w;
            canvas.height = h;
          },
          draw: (area, pixels) => ctx.putImageData(new ImageData(pixels, area.width, area.height), area.x, area.y),
        },
        {
          ready: (size, count) => {
            setFit({ picture: playback.pictureSize, screen: size, decoder: playback.inWorker ? 'worker' : 'page' });
            setPlayback(playback);
            ready(size, count);
          },
          frame: changed,
          error: (message) => {
            console.error('[kavix] GIF 无法播放', message);
            failed();
          },
          unreadable: fallBack,
        },
      );
      current = playback;
      playback.open(data);
    })().catch((e) => {
      if (!ctl.signal.aborted) fallBack(e);
    });
    return () => {
      ctl.abort();
      current?.close();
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
  return <canvas ref={canvasRef} className={className} style={boxed(style, fit)} data-decoder={fit?.decoder} />;
}
