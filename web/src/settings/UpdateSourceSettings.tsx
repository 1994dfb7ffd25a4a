// Where updates come from. A custom source is the user's trust decision, so
// saving one needs the explicit check box; the program then tests it and
// restarts.
import { useState } from 'preact/hooks';
import { call, type Profile, type Source, type SourceMode } from '../shell';
import { lastSpaceOrigin } from '../spaces';
import { usePress } from '../frame/press';
import { SOURCE_MODES } from './updates';

export function UpdateSourceSettings({ profile }: { profile: Profile }) {
  const saved = profile.settings;
  const savedCustom = saved.mode === 'custom';
  const [mode, setMode] = useState<SourceMode>(saved.mode);
  const [server, setServer] = useState(savedCustom ? (saved.server ?? '') : '');
  const [key, setKey] = useState(savedCustom ? (saved.pubkey ?? '') : '');
  const [trust, setTrust] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const pressed = usePress<HTMLParagraphElement>();

  const custom = mode === 'custom';
  const changed =
    mode !== saved.mode ||
    (custom && savedCustom && (server.trim() !== (saved.server ?? '') || key.trim() !== (saved.pubkey ?? '')));
  const savable = custom
    ? server.trim() !== '' && key.trim() !== '' && trust
    : mode === 'disabled' || !!profile.official;
  const last = lastSpaceOrigin();

  // Any edit asks for the trust decision again.
  const edit = (apply: () => void) => {
    apply();
    setTrust(false);
    setError('');
  };

  const save = async () => {
    if (!changed || busy || !savable) return;
    setBusy(true);
    setError('');
    const settings: Source = custom ? { mode, server: server.trim(), pubkey: key.trim() } : { mode };
    try {
      await call('save_update_source', { settings });
      // The program restarts with the new source.
    } catch (failure) {
      setError(typeof failure === 'string' ? failure : '未能保存更新来源，请重试');
      setBusy(false);
    }
  };

  return (
    <div class="info update-source">
      <b>软件更新</b>
      <div role="radiogroup" aria-label="更新来源" class="source-modes">
        {SOURCE_MODES.map(([id, label]) => (
          <label key={id}>
            <input
              type="radio"
              name="update-source"
              value={id}
              checked={mode === id}
              disabled={busy}
              onChange={() => edit(() => setMode(id))}
            />
            {label}
          </label>
        ))}
      </div>
      {mode === 'official' && (
        <p>
          {profile.official ? `从 ${profile.official} 获取更新，使用客户端内置公钥。` : '此构建没有配置官方更新源。'}
        </p>
      )}
      {mode === 'disabled' && <p>关闭版本推送、检查和自动下载。以后可重新开启或手动安装。</p>}
      {custom && (
        <>
          <div class="source-caption">
            <span>更新服务器</span>
            {last && (
              <button type="button" title={last} disabled={busy} onClick={() => edit(() => setServer(last))}>
                填入上次空间地址
              </button>
            )}
          </div>
          <label>
            <input
              aria-label="更新服务器地址"
              placeholder="https://updates.example.com"
              autocomplete="off"
              spellcheck={false}
              value={server}
              disabled={busy}
              onInput={(e) => edit(() => setServer(e.currentTarget.value))}
            />
          </label>
          <small>仅填写 HTTPS 根地址。清单路径为 /updates/windows/{profile.fenwold ? 'fenwold/' : ''}latest.json</small>
          <div class="source-caption">
            <span>签名公钥</span>
            {profile.officialKey && (
              <button type="button" disabled={busy} onClick={() => edit(() => setKey(profile.officialKey ?? ''))}>
                填入官方公钥
              </button>
            )}
          </div>
          <textarea
            aria-label="签名公钥"
            placeholder="粘贴发行者提供的 .pub 文件内容"
            spellcheck={false}
            value={key}
            disabled={busy}
            onInput={(e) => edit(() => setKey(e.currentTarget.value))}
          />
          <p>仅镜像官方安装包时使用官方公钥。自行签发的安装包需使用对应公钥，请通过可信渠道核对。</p>
          {changed && (
            <label class="source-trust">
              <input
                type="checkbox"
                checked={trust}
                disabled={busy}
                onChange={(e) => setTrust(e.currentTarget.checked)}
              />
              我已核对地址和公钥，信任此发行者提供的软件
            </label>
          )}
        </>
      )}
      {error && (
        <p role="alert" tabIndex={-1} ref={pressed.status}>
          {error}
        </p>
      )}
      {changed && (
        <div class="source-confirm">
          <span>重启会关闭空间窗口并清除待安装的更新。</span>
          <button disabled={!busy && !savable} aria-disabled={busy} onClick={pressed.press(busy, save)}>
            {busy ? (custom ? '正在验证…' : '重启中…') : '保存来源并重启'}
          </button>
        </div>
      )}
    </div>
  );
}
