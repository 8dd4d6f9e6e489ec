// The browser capture panel: whether the local capture service is reachable,
// where captures go, and how to install the extension. It never shows the token.
import { useEffect, useState } from 'react';
import { captureInfo, type CaptureInfo } from '../../lib/commands';
import { errorText, joinPath, revealPaths } from '../../lib/native';
import { captureStatus, POLL_MS } from './model';
import './capture.css';

export interface CapturePanelProps {
  onClose: () => void;
}

export function CapturePanel({ onClose }: CapturePanelProps) {
  const [info, setInfo] = useState<CaptureInfo | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let open = true;
    const poll = () => {
      captureInfo().then(
        (answer) => {
          if (!open) return;
          setInfo(answer);
          setError(null);
        },
        (e: unknown) => {
          if (open) setError(errorText(e));
        },
      );
    };
    poll();
    const timer = window.setInterval(poll, POLL_MS);
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => {
      open = false;
      window.clearInterval(timer);
      window.removeEventListener('keydown', onKey);
    };
  }, [onClose]);

  const status = captureStatus(info);
  const revealExtension = async () => {
    if (!info?.extensionDir) return;
    try {
      await revealPaths(await joinPath(info.extensionDir, 'manifest.json'));
    } catch (e) {
      setError(errorText(e));
    }
  };

  return (
    <div
      className="modal-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <section className="modal capture-panel" role="dialog" aria-modal="true" aria-label="浏览器采集">
        <header className="capture-head">
          <div>
            <small>BROWSER CAPTURE</small>
            <h2>浏览器采集</h2>
          </div>
          <button type="button" className="secondary" onClick={onClose}>
            关闭
          </button>
        </header>
        <p className="capture-status" data-testid="capture-status">
          <span className={status.online ? 'capture-dot online' : 'capture-dot'} />
          {status.state}
          <span className="capture-sep">·</span>
          {status.library}
        </p>
        {error && (
          <p className="capture-error" role="alert">
            {error}
          </p>
        )}
        <h3>首次安装扩展</h3>
        <ol className="capture-steps">
          <li>
            打开 <code>chrome://extensions</code> 或 <code>edge://extensions</code>，开启开发者模式。
          </li>
          <li>用「加载已解压的扩展程序」选择 Kavix Capture 文件夹。</li>
          <li>打开素材库后，扩展会自动连接本机 Kavix。</li>
        </ol>
        {info?.extensionDir && (
          <button type="button" className="primary" onClick={revealExtension}>
            打开扩展目录
          </button>
        )}
      </section>
    </div>
  );
}
