// The local image viewer app: the image the program was started on and the
// other images of its folder, with collecting the shown one into a library.
import '../styles/shared.css';
import './local-viewer.css';
import { useCallback, useEffect, useRef, useState } from 'react';
import { collectLocalImage, getLocalImage, listLocalImages, protocolBase, type DuplicateAction } from '../lib/commands';
import { closeCurrentWindow, errorText, pickLibraryFolder } from '../lib/native';
import { readText, STORAGE_KEYS, writeText } from '../lib/settings';
import type { ItemDetail } from '../lib/types';
import {
  collectedNotice,
  duplicateQuestionText,
  fullImageUrl,
  neighbourId,
  readCollectAnswer,
  type CollectConflict,
} from './local-viewer-model';

interface Question {
  itemId: string;
  libraryRoot: string;
  match: CollectConflict;
}

interface CollectOptions {
  itemId?: string;
  libraryRoot?: string;
  duplicate?: { id: string; action: DuplicateAction };
}

export function LocalImageApp() {
  const [detail, setDetail] = useState<ItemDetail | null>(null);
  const [list, setList] = useState<string[] | null>(null);
  const [mediaBase, setMediaBase] = useState('');
  const [fatal, setFatal] = useState('');
  const [collecting, setCollecting] = useState(false);
  const [notice, setNotice] = useState('');
  const [error, setError] = useState('');
  const [question, setQuestion] = useState<Question | null>(null);
  const generation = useRef(0);
  const busy = useRef(false);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    Promise.all([getLocalImage(), protocolBase()]).then(
      ([d, base]) => {
        if (!mounted.current) return;
        setDetail(d);
        setMediaBase(base);
        listLocalImages().then(
          (ids) => mounted.current && setList(ids),
          (e: unknown) => mounted.current && setError(errorText(e)),
        );
      },
      (e: unknown) => mounted.current && setFatal(errorText(e)),
    );
    return () => {
      mounted.current = false;
      generation.current += 1;
    };
  }, []);

  const shownId = detail ? String(detail.meta.id ?? '') : '';

  const show = useCallback(
    (id: string) => {
      if (busy.current || question || id === shownId) return;
      const mine = ++generation.current;
      setNotice('');
      setError('');
      getLocalImage(id).then(
        (d) => {
          if (mounted.current && mine === generation.current && !busy.current) setDetail(d);
        },
        (e: unknown) => {
          if (mounted.current && mine === generation.current) setError(errorText(e));
        },
      );
    },
    [question, shownId],
  );

  const collect = useCallback(
    async (options: CollectOptions = {}) => {
      const itemId = options.itemId ?? shownId;
      if (!itemId || busy.current) return;
      busy.current = true;
      generation.current += 1;
      setCollecting(true);
      setNotice('');
      setError('');
      try {
        const root = options.libraryRoot ?? (await pickLibraryFolder(readText(STORAGE_KEYS.lastLibrary) ?? undefined));
        if (!root) return;
        const answer = readCollectAnswer(await collectLocalImage(root, itemId, options.duplicate));
        if (!mounted.current || !answer) return;
        if (answer.kind === 'conflict') {
          setQuestion({ itemId, libraryRoot: root, match: answer.conflict });
          return;
        }
        writeText(STORAGE_KEYS.lastLibrary, answer.libraryRoot);
        setNotice(collectedNotice(answer.libraryRoot));
      } catch (e) {
        if (mounted.current) setError(errorText(e));
      } finally {
        busy.current = false;
        if (mounted.current) setCollecting(false);
      }
    },
    [shownId],
  );

  const answerQuestion = (action: DuplicateAction | null) => {
    const q = question;
    setQuestion(null);
    if (!q || !action) return;
    void collect({ itemId: q.itemId, libraryRoot: q.libraryRoot, duplicate: { id: q.match.id, action } });
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (question) {
        if (e.key === 'Escape') setQuestion(null);
        return;
      }
      if (collecting || !list) return;
      const step = e.key === 'ArrowRight' ? 1 : e.key === 'ArrowLeft' ? -1 : 0;
      if (step === 0) return;
      const next = neighbourId(list, shownId, step);
      if (next) show(next);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [question, collecting, list, shownId, show]);

  if (fatal) {
    return (
      <div className="local-viewer-state">
        <p role="alert">{fatal}</p>
        <button type="button" className="primary" onClick={() => void closeCurrentWindow()}>
          关闭窗口
        </button>
      </div>
    );
  }
  if (!detail || !mediaBase) {
    return (
      <div className="local-viewer-state">
        <span className="spinner" />
        正在打开图片…
      </div>
    );
  }

  const ids = list ?? [shownId];
  const prev = neighbourId(ids, shownId, -1);
  const next = neighbourId(ids, shownId, 1);
  return (
    <div className="local-viewer" data-testid="local-viewer" data-shown-id={shownId}>
      <header className="local-viewer-bar">
        <button type="button" disabled={!prev || collecting} onClick={() => prev && show(prev)} aria-label="上一张">
          ‹
        </button>
        <span className="local-viewer-name">{detail.fileName ?? String(detail.meta.name ?? '')}</span>
        <span className="local-viewer-count">
          {ids.indexOf(shownId) + 1} / {ids.length}
        </span>
        <button type="button" disabled={!next || collecting} onClick={() => next && show(next)} aria-label="下一张">
          ›
        </button>
        <button type="button" className="primary" disabled={collecting} onClick={() => void collect()}>
          {collecting ? '正在收录…' : '收录到素材库'}
        </button>
      </header>
      <main className="local-viewer-stage">
        <img src={fullImageUrl(mediaBase, shownId)} alt={String(detail.meta.name ?? '')} />
      </main>
      {notice && (
        <div className="local-viewer-toast" role="status">
          {notice}
        </div>
      )}
      {error && (
        <div className="local-viewer-toast error" role="alert">
          {error}
        </div>
      )}
      {question && (
        <div className="local-viewer-backdrop">
          <section role="dialog" aria-modal="true" aria-label="发现重复素材" className="local-viewer-dialog">
            <h2>发现重复素材</h2>
            <p>{duplicateQuestionText(question.match)}</p>
            <footer>
              <button type="button" autoFocus onClick={() => answerQuestion(null)}>
                取消收录
              </button>
              <button type="button" onClick={() => answerQuestion('keep_both')}>
                保留两份
              </button>
              <button type="button" className="primary" onClick={() => answerQuestion('keep_latest')}>
                保留最新
              </button>
            </footer>
          </section>
        </div>
      )}
    </div>
  );
}
