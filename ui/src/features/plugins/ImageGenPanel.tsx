// The image-generation section of the viewer's information panel: lists the
// generators that plug-ins registered and runs one on a prompt. The answer
// is only shown, never stored.
import { useEffect, useRef, useState } from 'react';
import { Icon } from '../../lib/icons';
import type { ViewerImageGenProps } from '../viewer/panels';
import {
  badge,
  canGenerate,
  generatorLabel,
  readGenerators,
  runGeneration,
  watchGenerators,
  type GeneratorListing,
  type ShownResult,
} from './imageGenModel';
import { imageGen } from './registry';
import './plugins.css';

export function ImageGenPanel({ item }: ViewerImageGenProps) {
  const [listing, setListing] = useState<GeneratorListing>(() => readGenerators(imageGen, null));
  const [prompt, setPrompt] = useState('');
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [result, setResult] = useState<ShownResult | null>(null);
  // A second click can arrive before the disabled button re-renders.
  const runningRef = useRef(false);

  useEffect(() => {
    // Catches registrations made between the first render and this effect.
    setListing((l) => readGenerators(imageGen, l.selected));
    return watchGenerators(imageGen, window, setListing);
  }, []);

  const reread = () => setListing((l) => readGenerators(imageGen, l.selected));
  const select = (id: string) => setListing((l) => ({ ...l, selected: id }));

  const generate = async () => {
    if (runningRef.current || !canGenerate(listing.selected, prompt, false)) return;
    runningRef.current = true;
    setRunning(true);
    setError(null);
    setResult(null);
    try {
      const outcome = await runGeneration(imageGen, listing.selected, prompt, item.meta.id ?? null);
      if (outcome && 'error' in outcome) setError(outcome.error);
      else if (outcome) setResult(outcome.result);
    } finally {
      runningRef.current = false;
      setRunning(false);
    }
  };

  const { generators, selected } = listing;
  const head = badge(generators.length);

  return (
    <section className="image-gen" aria-label="图像生成" aria-busy={running}>
      <div className="image-gen__head">
        <Icon name="sparkles" />
        <span>图像生成</span>
        <span className={head.ready ? 'image-gen__badge is-ready' : 'image-gen__badge'}>{head.text}</span>
      </div>
      {generators.length === 0 ? (
        <div className="image-gen__empty">
          <p>生图模块已预留插件接口，当前没有加载插件。</p>
          <code>window.corvelDesk.imageGen.register(plugin)</code>
          <button type="button" className="ghost-btn" onClick={reread}>
            刷新插件
          </button>
        </div>
      ) : (
        <div className="image-gen__form">
          <select aria-label="生图插件" value={selected ?? ''} onChange={(e) => select(e.target.value)}>
            {generators.map((g) => (
              <option key={g.id} value={g.id}>
                {generatorLabel(g)}
              </option>
            ))}
          </select>
          <textarea
            rows={3}
            value={prompt}
            placeholder="提示词，例如：黑白极简建筑摄影，高对比"
            onChange={(e) => setPrompt(e.target.value)}
          />
          <button
            type="button"
            className="primary-btn"
            disabled={!canGenerate(selected, prompt, running)}
            onClick={() => void generate()}
          >
            <Icon name="sparkles" /> {running ? '生成中…' : '生成图像'}
          </button>
        </div>
      )}
      {error !== null && (
        <p className="image-gen__error" role="alert">
          {error}
        </p>
      )}
      {result?.dataUrl && <img className="image-gen__image" src={result.dataUrl} alt={result.prompt} />}
      {result?.filePath && <p className="image-gen__path">{result.filePath}</p>}
    </section>
  );
}
