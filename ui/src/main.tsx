// The page entry: picks the app from the globals the shell injected and
// loads its module; the module's stylesheets are in place before it renders.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { chooseApp } from './apps/choose';
import './styles/base.css';

const container = document.getElementById('root');
if (!container) throw new Error('缺少 #root 容器');
const choice = chooseApp(window);
const root = createRoot(container);

async function start() {
  if (choice.app === 'local-viewer') {
    const { LocalImageApp } = await import('./apps/local-viewer');
    root.render(
      <StrictMode>
        <LocalImageApp />
      </StrictMode>,
    );
  } else if (choice.app === 'preview') {
    const { PreviewApp } = await import('./apps/preview');
    root.render(
      <StrictMode>
        <PreviewApp bootstrap={choice.bootstrap} />
      </StrictMode>,
    );
  } else {
    const { default: App } = await import('./apps/workspace');
    root.render(
      <StrictMode>
        <App />
      </StrictMode>,
    );
  }
}

start().catch((e) => console.error('[kavix] 页面模块加载失败', e));
