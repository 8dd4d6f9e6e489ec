// @vitest-environment happy-dom
import { useEffect } from 'react';
import { afterEach, describe, expect, test } from 'vitest';
import { fire, mount, settle, type Mounted } from '../../test/render';
import type { ItemListEntry } from '../../lib/types';
import { ItemViewer, type ItemViewerProps } from './ItemViewer';
import type { ViewerGifProps, ViewerGuidesProps, ViewerPanels } from './panels';
import { entryOf } from './viewerModel';

function Guides(p: ViewerGuidesProps) {
  return <div className="test-guides" data-src={p.src} />;
}

// Stands in for the player: its canvas reports ready once, as the real one does.
function Gif(p: ViewerGifProps) {
  useEffect(() => p.onReady({ width: 120, height: 80, frameCount: 3 }), []); // eslint-disable-line react-hooks/exhaustive-deps
  return <canvas ref={p.canvasRef} className="viewer-image is-loaded test-gif" style={p.style} />;
}

const panels: ViewerPanels = { Guides, GifPlayer: Gif };

function itemOf(meta: Record<string, unknown>): ItemListEntry {
  return entryOf({ id: 'A1', name: 'photo', ext: 'jpg', width: 640, height: 480, size: 1000, lastModified: 5, ...meta });
}

export function viewerProps(meta: Record<string, unknown> = {}, over: Partial<ItemViewerProps> = {}): ItemViewerProps {
  const entry = itemOf(meta);
  return {
    item: { meta: { ...entry }, filePath: '/lib/images/A1.info/photo.jpg', infoDir: '/lib/images/A1.info', fileName: 'photo.jpg' },
    items: [entry],
    folderNames: new Map(),
    thumbBase: 'kavix-media://thumb',
    libraryRoot: '/lib',
    loading: false,
    writing: false,
    onClose: () => undefined,
    onNavigate: () => undefined,
    onPatch: async () => true,
    panels,
    ...over,
  };
}

let view: Mounted | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
});

const layers = (root: HTMLElement) => {
  const canvas = root.querySelector('.viewer-canvas');
  if (!canvas) throw new Error('no stage canvas');
  return {
    stage: canvas.querySelectorAll(':scope > img.viewer-image:not(.viewer-image--original), :scope > canvas.test-gif').length,
    guides: canvas.querySelectorAll(':scope > .test-guides').length,
  };
};

describe('the stage', () => {
  test.each([
    { name: 'a still image', meta: {} },
    { name: 'a GIF', meta: { ext: 'gif', name: 'anim' } },
  ])('$name: one stage layer and one guides overlay, however often it renders', async ({ meta }) => {
    view = mount(<ItemViewer {...viewerProps(meta)} />);
    const img = view.container.querySelector('.viewer-canvas > img.viewer-image');
    if (img) fire(img, 'load');
    await settle();
    for (let i = 0; i < 5; i++) {
      // Fresh objects each time, as a parent's render hands them.
      view.render(<ItemViewer {...viewerProps(meta)} />);
      await settle();
    }
    expect(layers(view.container)).toEqual({ stage: 1, guides: 1 });
  });
});
