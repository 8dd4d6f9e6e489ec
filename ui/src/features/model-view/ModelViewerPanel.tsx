// The model view as the viewer stage plugs it in: on any failure the stage
// is told, and shows its own fallback (the thumbnail and the open button).
import { useEffect } from 'react';
import type { ViewerModelProps } from '../viewer/panels';
import { ModelPreview } from './ModelPreview';

function ReportFailure({ onFailed }: { onFailed(): void }) {
  useEffect(() => onFailed(), [onFailed]);
  return null;
}

export function ModelViewerPanel({ src, name, format, onFailed }: ViewerModelProps) {
  return <ModelPreview src={src} name={name} format={format} fallback={<ReportFailure onFailed={onFailed} />} />;
}
