// The HTTP proxy of the program. A save restarts the program, which reads
// the new setting at its next start; nothing here changes the running one.
import { useState } from 'preact/hooks';
import { call, type Proxy } from '../shell';
import { usePress } from '../frame/press';

export function ProxySettings({ initial }: { initial: Proxy }) {
  const [enabled, setEnabled] = useState(initial.enabled);
  const [address, setAddress] = useState(initial.address);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState('');
  const pressed = usePress();
  // A start that skipped the proxy asks the user to look at it again.
  const recovery = initial.recovery === true;
  const changed = recovery || enabled !== initial.enabled || address !== initial.address;

  const save = async () => {
    setBusy(true);
    setMessage('');
    try {
      await call('save_proxy', { settings: { enabled, address: address.trim() } });
      // The program restarts; the block stays busy until then.
    } catch (failure) {
      setMessage(typeof failure === 'string' ? failure : '代理设置保存失败，请重试');
      setBusy(false);
    }
  };

  return (
    <div class="info proxy-settings">
      <header>
        <b>HTTP 代理</b>
        <span class="key-actions">
          <button
            role="switch"
            aria-checked={enabled}
            aria-label="启用 HTTP 代理"
            disabled={busy}
            onClick={() => {
              setEnabled(!enabled);
              setMessage('');
            }}
          />
        </span>
      </header>
      <p>{recovery ? '本次启动已临时绕过代理，请确认设置。' : '仅用于本客户端的网络请求，包括连接空间和下载更新。'}</p>
      {enabled && (
        <label>
          <input
            aria-label="代理地址"
            placeholder="http://127.0.0.1:7890"
            autocomplete="off"
            spellcheck={false}
            value={address}
            disabled={busy}
            onInput={(e) => {
              setAddress(e.currentTarget.value);
              setMessage('');
            }}
          />
        </label>
      )}
      {changed && (
        <div class="proxy-save">
          <span role="status" tabIndex={-1} ref={pressed.status}>
            {message || (enabled ? '将先验证连接，失败时保留原设置。' : '重启后恢复默认网络设置。')}
          </span>
          <button
            disabled={!busy && enabled && address.trim() === ''}
            aria-disabled={busy}
            onClick={pressed.press(busy, save)}
          >
            {busy ? (enabled ? '验证连接中…' : '重启中…') : '保存并重启'}
          </button>
        </div>
      )}
    </div>
  );
}
