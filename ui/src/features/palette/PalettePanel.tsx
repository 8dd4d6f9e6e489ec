// The info panel's dominant colours of the shown image, computed from the
// image itself (never from the palettes stored with the item).
import { useEffect, useState } from 'react';
import type { PaletteSwatch } from './extract';
import { PALETTE_STATUS, copyStatus, coverageText, paletteState, rgbText, rgbTooltip, swatchLabel, swatchTooltip } from './format';
import { runPaletteWorker } from './runPalette';
import { imageSamples } from './sampleCache';
import './palette.css';

export interface PalettePanelProps {
  sourceUrl?: string;
  loading: boolean;
  preview: boolean;
}

export function PalettePanel({ sourceUrl, loading, preview }: PalettePanelProps) {
  const [answer, setAnswer] = useState<{ url: string; colours: PaletteSwatch[] | null } | null>(null);
  const [copied, setCopied] = useState<{ url: string; text: string } | null>(null);

  useEffect(() => {
    if (sourceUrl === undefined) return;
    const ctl = new AbortController();
    imageSamples
      .get(sourceUrl)
      .then((s) => runPaletteWorker(s.data, ctl.signal))
      .then(
        (colours) => !ctl.signal.aborted && setAnswer({ url: sourceUrl, colours }),
        () => !ctl.signal.aborted && setAnswer({ url: sourceUrl, colours: null }),
      );
    return () => ctl.abort();
  }, [sourceUrl]);

  const state = paletteState(sourceUrl, loading, answer);
  const colours = state === 'colours' ? answer!.colours! : [];
  const status = copied && copied.url === sourceUrl ? copied.text : null;
  const busy = loading || (sourceUrl !== undefined && state === 'pending');

  const copy = (hex: string) => {
    const url = sourceUrl ?? '';
    const write = navigator.clipboard?.writeText(hex) ?? Promise.reject(new Error('no clipboard'));
    write.then(
      () => setCopied({ url, text: copyStatus(hex, true) }),
      () => setCopied({ url, text: copyStatus(hex, false) }),
    );
  };

  return (
    <section className="image-palette" aria-label="主色色卡" aria-busy={busy}>
      <div className="image-palette__heading">
        <span>主色</span>
        <span className="image-palette__tag">{preview ? 'sRGB · 预览采样' : 'sRGB'}</span>
      </div>
      {state === 'colours' ? (
        <>
          <div className="image-palette__distribution" aria-hidden="true">
            {colours.map((c) => (
              <span key={c.hex} style={{ flexGrow: c.coverage, background: c.hex }} />
            ))}
          </div>
          <ul className="image-palette__swatches">
            {colours.map((c) => (
              <li key={c.hex}>
                <button
                  type="button"
                  className="image-palette__swatch"
                  title={swatchTooltip(c)}
                  aria-label={swatchLabel(c)}
                  onClick={() => copy(c.hex)}
                >
                  <span className="image-palette__chip" style={{ background: c.hex }} />
                  <code>{c.hex}</code>
                  <span className="image-palette__rgb" title={rgbTooltip(c)}>
                    {rgbText(c)}
                  </span>
                  <span className="image-palette__ratio">{coverageText(c.coverage)}</span>
                </button>
              </li>
            ))}
          </ul>
          {status && (
            <p className="image-palette__status" aria-live="polite">
              {status}
            </p>
          )}
        </>
      ) : (
        <p className="image-palette__status">{PALETTE_STATUS[state]}</p>
      )}
    </section>
  );
}
