// The panels the library's viewer stage plugs in, one entry each.
import { ModelViewerPanel } from '../features/model-view/ModelViewerPanel';
import type { ViewerPanels } from '../features/viewer/panels';

export const VIEWER_PANELS: ViewerPanels = {
  Model: ModelViewerPanel,
};
