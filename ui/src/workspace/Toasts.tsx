import { Icon } from '../lib/icons';
import type { Toasts } from './useToasts';

function Toast({ text, alert, onClose }: { text: string; alert: boolean; onClose(): void }) {
  return (
    <div className={alert ? 'toast' : 'toast is-success'} role={alert ? 'alert' : 'status'}>
      <span className="toast__text">{text}</span>
      <button type="button" className="toast__close" aria-label="关闭提示" onClick={onClose}>
        <Icon name="close" size={14} />
      </button>
    </div>
  );
}

// Success first: both can show at once.
export function ToastStack({ toasts }: { toasts: Toasts }) {
  return (
    <>
      {toasts.success !== null && <Toast text={toasts.success} alert={false} onClose={() => toasts.showSuccess(null)} />}
      {toasts.error !== null && <Toast text={toasts.error} alert onClose={() => toasts.showError(null)} />}
    </>
  );
}
