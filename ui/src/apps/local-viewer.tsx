// The local image viewer app: the image the program was started on and the
// other images of its folder, shown in the item viewer, with collecting the
// shown one into a library.
import '../styles/shared.css';
import './local-viewer.css';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { collectLocalImage, getLocalImage, listLocalImages, protocolBase, type DuplicateAction } from '../lib/commands';
import { Icon } from '../lib/icons';
import { closeCurrentWindow, errorText, pickLibraryFolder, restartNotice } from '../lib/native';
import { readText, readTheme, STORAGE_KEYS, writeText } from '../lib/settings';
import type { ItemDetail, ItemListEntry } from '../lib/types';
import { PreferencesModal } from '../features/viewer-preferences/PreferencesModal';
import { ItemViewer } from '../features/viewer/ItemViewer';
import { useModalKeys } from '../lib/hooks/useModalKeys';
import { collectedNotice, duplicateQuestionText, readCollectAnswer, type CollectConflict } from './local-viewer-model';
import { viewerPanels } from './viewerPanels';
import { WindowState } from './WindowState';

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

// Local images are plain files, not library items: nothing is ever patched.
const NO_FOLDER_NAMES: ReadonlyMap<string, string> = new Map();
const refusePatch = () => Promise.resolve(false);
const closeWindow = () => void closeCurrentWindow().catch((e) => console.error('[kavix] 无法关闭窗口', e));

export function LocalImageApp() {
  const [theme] = useState(readTheme);
  const [detail, setDetail] = useState<ItemDetail | null>(null);
  const [list, setList] = useState<string[] | null>(null);
  const [mediaBase, setMediaBase] = useState('');
  const [fatal, setFatal] = useState('');
  const [preferencesOpen, setPreferencesOpen] = useState(false);
  const [collecting, setCollecting] = useState(false);
  const [notice, setNotice] = useState(() => restartNotice() ?? '');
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

  const answerQuestion = useCallback(
    (action: DuplicateAction | null) => {
      const q = question;
      setQuestion(null);
      if (!q || !action) return;
      void collect({ itemId: q.itemId, libraryRoot: q.libraryRoot, duplicate: { id: q.match.id, action } });
    },
    [question, collect],
  );

  // The question is modal: the viewer's keys (Escape closes the window there)
  // must not see a key while it is open.
  useModalKeys(question !== null, () => setQuestion(null));

  // The stage pages through records holding only an id.
  const items = useMemo<ItemListEntry[]>(
    () => (list ? list.map((id) => ({ id }) as ItemListEntry) : detail ? [detail.meta as ItemListEntry] : []),
    [list, detail],
  );
  const localCollection = useMemo(
    () => ({ onCollect: () => void collect(), collecting, notice: notice || null, error: error || null }),
    [collect, collecting, notice, error],
  );

  if (fatal) {
    return (
      <div className="app preview-window-state is-error" data-theme={theme}>
        <Icon name="image" size={28} />
        <p role="alert">{fatal}</p>
        <button type="button" className="primary-btn" onClick={closeWindow}>
          关闭窗口
        </button>
      </div>
    );
  }
  if (!detail || !mediaBase) return <WindowState text="正在打开图片…" />;

  return (
    <div className="app local-viewer" data-theme={theme} data-testid="local-viewer" data-shown-id={shownId}>
      <ItemViewer
        item={detail}
        items={items}
        folderNames={NO_FOLDER_NAMES}
        thumbBase={mediaBase}
        libraryRoot=""
        loading={false}
        writing
        onClose={closeWindow}
        onNavigate={show}
        onPatch={refusePatch}
        onOpenPreferences={() => setPreferencesOpen(true)}
        localCollection={localCollection}
        panels={viewerPanels}
      />
      {question && (
        <div className="modal-backdrop">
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
              <button type="button" className="primary-btn" onClick={() => answerQuestion('keep_latest')}>
                保留最新
              </button>
            </footer>
          </section>
        </div>
      )}
      <PreferencesModal open={preferencesOpen} onClose={() => setPreferencesOpen(false)} />
    </div>
  );
}
