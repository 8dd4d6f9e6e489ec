import { StrictMode, useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { errorText, invoke } from './lib/native';

// A stand-in page until the real apps arrive: proves the command channel.
function App() {
  const [status, setStatus] = useState<string>('…');
  useEffect(() => {
    invoke<string>('protocol_base').then(
      (base) => setStatus(`protocol_base: ${base}`),
      (e) => setStatus(`protocol_base 失败：${errorText(e)}`),
    );
  }, []);
  const mode = window.__KAVIX_LOCAL_VIEWER__ ? '本地看图' : window.__KAVIX_PREVIEW__ ? '预览' : '素材库';
  return (
    <main style={{ fontFamily: 'sans-serif', color: '#e8e8ea', padding: 32 }}>
      <h1>Kavix</h1>
      <p data-testid="mode">{mode}</p>
      <p data-testid="protocol-base">{status}</p>
    </main>
  );
}

const root = document.getElementById('root');
if (!root) throw new Error('缺少 #root 容器');
document.body.style.background = '#08080a';
createRoot(root).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
