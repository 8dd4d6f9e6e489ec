// A 3D model item in the viewer stage: its preview mesh fetched from the
// media scheme, drawn shaded and orbitable; the viewer's fallback on any
// failure.
import { useEffect, useRef, useState, type KeyboardEvent, type PointerEvent, type ReactNode } from 'react';
import { Icon } from '../../lib/icons';
import { MediaPlaceholder } from '../grid/MediaPlaceholder';
import {
  DEFAULT_CAMERA,
  DRAG_RADIANS_PER_PIXEL,
  ZOOM_IN,
  ZOOM_OUT,
  cameraForKey,
  dolly,
  rotate,
  wheelFactor,
  type OrbitCamera,
} from './camera';
import { parseMeshReply } from './mesh';
import { MeshRenderer } from './renderer';
import './model-view.css';

export interface ModelPreviewProps {
  src: string;
  name: string;
  format: string;
  fallback: ReactNode;
}

type Phase = 'loading' | 'ready' | 'failed';

// A new src gives a new instance, so nothing of one model survives into the next.
export function ModelPreview(props: ModelPreviewProps) {
  return <ModelPreviewView key={props.src} {...props} />;
}

function ModelPreviewView({ src, name, format, fallback }: ModelPreviewProps) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const rendererRef = useRef<MeshRenderer | null>(null);
  const cameraRef = useRef<OrbitCamera>({ ...DEFAULT_CAMERA });
  const scheduleRef = useRef<() => void>(() => {});
  const dragRef = useRef<{ pointerId: number; x: number; y: number } | null>(null);
  const [phase, setPhase] = useState<Phase>('loading');

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    let frame = 0;
    let alive = true;
    const draw = () => {
      frame = 0;
      rendererRef.current?.render(cameraRef.current);
    };
    scheduleRef.current = () => {
      if (alive && frame === 0) frame = requestAnimationFrame(draw);
    };
    const schedule = () => scheduleRef.current();
    const observer = new ResizeObserver(schedule);
    observer.observe(canvas);
    window.addEventListener('resize', schedule);
    const onWheel = (event: WheelEvent) => {
      if (!rendererRef.current || event.deltaY === 0) return;
      event.preventDefault();
      event.stopPropagation();
      cameraRef.current = dolly(cameraRef.current, wheelFactor(event.deltaY, event.deltaMode));
      schedule();
    };
    // Not passive, so the page does not scroll under the model.
    canvas.addEventListener('wheel', onWheel, { passive: false });
    const release = () => {
      observer.disconnect();
      if (frame !== 0) cancelAnimationFrame(frame);
      frame = 0;
      rendererRef.current?.dispose();
      rendererRef.current = null;
    };
    const onContextLost = () => {
      release();
      if (alive) setPhase('failed');
    };
    canvas.addEventListener('webglcontextlost', onContextLost);

    const abort = new AbortController();
    (async () => {
      try {
        const response = await fetch(src, { signal: abort.signal });
        if (!response.ok) throw new Error('读取模型失败');
        const bytes = await response.arrayBuffer();
        if (abort.signal.aborted) return;
        const mesh = parseMeshReply(bytes);
        if (!mesh.ok) throw new Error(mesh.error);
        rendererRef.current = new MeshRenderer(canvas, mesh.vertices);
        setPhase('ready');
        schedule();
      } catch {
        if (!abort.signal.aborted && alive) {
          release();
          setPhase('failed');
        }
      }
    })();

    return () => {
      alive = false;
      abort.abort();
      release();
      window.removeEventListener('resize', schedule);
      canvas.removeEventListener('wheel', onWheel);
      canvas.removeEventListener('webglcontextlost', onContextLost);
      scheduleRef.current = () => {};
    };
  }, [src]);

  const change = (next: OrbitCamera) => {
    cameraRef.current = next;
    scheduleRef.current();
  };

  const onPointerDown = (event: PointerEvent<HTMLCanvasElement>) => {
    if (phase !== 'ready' || event.button !== 0 || dragRef.current) return;
    event.stopPropagation();
    event.currentTarget.focus({ preventScroll: true });
    event.currentTarget.setPointerCapture(event.pointerId);
    dragRef.current = { pointerId: event.pointerId, x: event.clientX, y: event.clientY };
  };
  const onPointerMove = (event: PointerEvent<HTMLCanvasElement>) => {
    const drag = dragRef.current;
    if (!drag || drag.pointerId !== event.pointerId) return;
    const dx = event.clientX - drag.x;
    const dy = event.clientY - drag.y;
    drag.x = event.clientX;
    drag.y = event.clientY;
    change(rotate(cameraRef.current, dx * DRAG_RADIANS_PER_PIXEL, dy * DRAG_RADIANS_PER_PIXEL));
  };
  const endDrag = (event: PointerEvent<HTMLCanvasElement>) => {
    if (dragRef.current?.pointerId === event.pointerId) dragRef.current = null;
  };
  const onKeyDown = (event: KeyboardEvent<HTMLCanvasElement>) => {
    if (phase !== 'ready') return;
    const next = cameraForKey(cameraRef.current, event.key);
    if (!next) return;
    event.preventDefault();
    event.stopPropagation();
    change(next);
  };

  if (phase === 'failed') return <>{fallback}</>;
  return (
    <div className="model-preview" aria-busy={phase === 'loading'}>
      <canvas
        ref={canvasRef}
        className="model-preview__canvas"
        aria-label={`3D 模型 ${name}`}
        tabIndex={phase === 'ready' ? 0 : undefined}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onLostPointerCapture={endDrag}
        onPointerUp={endDrag}
        onKeyDown={onKeyDown}
      />
      {phase === 'loading' ? (
        <div className="model-preview__loading" role="status">
          <MediaPlaceholder format={format} state="loading" />
        </div>
      ) : (
        <div className="model-preview__tools" role="group" aria-label="模型视角">
          <button type="button" aria-label="缩小模型" title="缩小模型" onClick={() => change(dolly(cameraRef.current, ZOOM_OUT))}>
            <Icon name="minus" />
          </button>
          <button type="button" aria-label="放大模型" title="放大模型" onClick={() => change(dolly(cameraRef.current, ZOOM_IN))}>
            <Icon name="plus" />
          </button>
          <button type="button" aria-label="重置模型视角" title="重置模型视角" onClick={() => change({ ...DEFAULT_CAMERA })}>
            <Icon name="fit" />
          </button>
        </div>
      )}
    </div>
  );
}

// Extensions the viewer shows through this view.
export const MODEL_EXTENSIONS = ['obj', 'stl', 'max', 'ma', 'mb', 'fbx', 'blend', 'glb', 'gltf', 'ply'] as const;

export function isModelExtension(ext: string): boolean {
  return (MODEL_EXTENSIONS as readonly string[]).includes(ext.toLowerCase());
}
