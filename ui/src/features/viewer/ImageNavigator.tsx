// The image navigator: the thumbnail with the viewport drawn over it; a
// press or drag moves the pressed point to the stage centre.
import { useRef, type PointerEvent } from 'react';
import { navigatorHeight, navigatorRect, type Point, type Pose, type Size } from './zoom';

export interface ImageNavigatorProps {
  thumbUrl: string;
  pose: Pose;
  stage: Size;
  rotated: Size;
  rotation: number;
  flipX: boolean;
  flipY: boolean;
  onPress(): void;
  onMove(offset: Point): void;
}

const WIDTH = 168;

export function ImageNavigator(p: ImageNavigatorProps) {
  const dragging = useRef(false);
  const height = navigatorHeight(p.rotated);
  const rect = navigatorRect(p.pose, p.stage, p.rotated);
  const moveTo = (e: PointerEvent<HTMLDivElement>) => {
    const box = e.currentTarget.getBoundingClientRect();
    const fx = (e.clientX - box.left) / box.width;
    const fy = (e.clientY - box.top) / box.height;
    p.onMove({ x: (0.5 - fx) * p.rotated.width * p.pose.scale, y: (0.5 - fy) * p.rotated.height * p.pose.scale });
  };
  // The thumbnail is laid out unrotated, then turned like the image.
  const turned = p.rotation === 90 || p.rotation === 270;
  const imgW = turned ? height : WIDTH;
  const imgH = turned ? WIDTH : height;
  return (
    <div
      className="viewer-navigator"
      title="导航图 · 拖动定位"
      style={{ width: WIDTH, height }}
      onPointerDown={(e) => {
        e.stopPropagation();
        e.currentTarget.setPointerCapture(e.pointerId);
        dragging.current = true;
        p.onPress();
        moveTo(e);
      }}
      onPointerMove={(e) => dragging.current && moveTo(e)}
      onPointerUp={() => (dragging.current = false)}
      onPointerCancel={() => (dragging.current = false)}
    >
      <img
        src={p.thumbUrl}
        alt=""
        draggable={false}
        style={{
          width: imgW,
          height: imgH,
          left: (WIDTH - imgW) / 2,
          top: (height - imgH) / 2,
          transform: `rotate(${p.rotation}deg) scaleX(${p.flipX ? -1 : 1}) scaleY(${p.flipY ? -1 : 1})`,
        }}
      />
      <div
        className="viewer-navigator__view"
        style={{
          left: `${rect.left * 100}%`,
          top: `${rect.top * 100}%`,
          width: `${rect.width * 100}%`,
          height: `${rect.height * 100}%`,
        }}
      />
    </div>
  );
}
