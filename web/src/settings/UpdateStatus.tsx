// The Settings block of the program's updates: the version, what the update
// service is doing, the check button, and the proxy and update-source
// blocks above it.
import { useEffect, useRef, useState } from 'preact/hooks';
import { appVersion, bridgePresent, invoke } from '../shell';
import { BUILT_IN_INSTALLER } from './build-installer';
import { ProxySettings } from './ProxySettings';
import { PROGRESS_BUSY_MS, PROGRESS_IDLE_MS, SLOW_CHECK_MS } from './timing';
import { UpdateSourceSettings } from './UpdateSourceSettings';
import {
  checkButtonLabel, installerAddress, isBusyStage, pollsFast, updateStatusText,
  type Profile, type Progress, type Proxy,
} from './updates';

export function UpdateStatus() {
  const [version, setVersion] = useState('');
  const [profile, setProfile] = useState<Profile | null>(null);
  const [proxy, setProxy] = useState<Proxy | null>(null);
  const [progress, setProgress] = useState<Progress | null>(null);
  const [checking, setChecking] = useState(false);
  const [message, setMessage] = useState('');
  const [slow, setSlow] = useState(false);
  const [restarts, setRestarts] = useState(0);
  const proxyKnown = useRef(false);
  const slowTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    if (!bridgePresent()) return;
    let alive = true;
    const ignore = () => {};
    appVersion().then((v) => alive && setVersion(String(v)), ignore);
    invoke<Profile>('read_update_source').then(
      (p) => alive && p !== null && typeof p === 'object' && 'settings' in p && setProfile(p),
      ignore,
    );
    invoke<Proxy>('read_proxy').then((p) => {
      if (!alive) return;
      proxyKnown.current = true;
      setProxy(p);
    }, ignore);
    return () => {
      alive = false;
      clearTimeout(slowTimer.current);
    };
  }, []);

  // One read at a time; a restart or the block going away drops the answer
  // still on its way.
  useEffect(() => {
    if (!proxy) return;
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const read = async () => {
      try {
        const next = await invoke<Progress>('update_progress');
        if (stopped) return;
        setProgress(next);
        timer = setTimeout(read, pollsFast(next.stage) ? PROGRESS_BUSY_MS : PROGRESS_IDLE_MS);
      } catch {
        if (stopped) return;
        setProgress(null);
        setMessage('暂时无法读取更新进度，请重试');
      }
    };
    read();
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, [proxy !== null, restarts]);

  if (!version) return null;

  const stage = progress?.stage ?? '';
  const disabled = stage === 'disabled' || profile?.settings.mode === 'disabled';
  const installer = installerAddress(profile, BUILT_IN_INSTALLER);
  const busy = checking || isBusyStage(stage);
  const status = slow
    ? '仍在等待客户端，可能正在下载安装包或等待确认。'
    : message || (progress ? updateStatusText(progress) : '');
  const known = progress?.total ? progress.total : 0;

  const check = async () => {
    setChecking(true);
    setMessage('');
    setSlow(false);
    slowTimer.current = setTimeout(() => setSlow(true), SLOW_CHECK_MS);
    try {
      const text = await invoke<string>('check_updates');
      // With the poll running, the new stage shows through it at once.
      if (proxyKnown.current) setRestarts((n) => n + 1);
      else setMessage(String(text));
    } catch (failure) {
      setMessage(typeof failure === 'string' ? failure : '检查或下载失败，请重试');
    } finally {
      clearTimeout(slowTimer.current);
      setChecking(false);
      setSlow(false);
    }
  };

  return (
    <>
      {proxy && <ProxySettings initial={proxy} />}
      {profile && <UpdateSourceSettings profile={profile} />}
      <div class="info app-updates">
        <div class="update-state">
          <b>Torvane {version}</b>
          <p role="status">{status}</p>
          {stage === 'download' && (
            // Keyed: an element that once had a value cannot lose it again.
            <progress
              key={known ? 'known' : 'unknown'}
              aria-label="下载进度"
              max={known || 1}
              value={known ? progress!.received : undefined}
            />
          )}
          {installer && !disabled && (slow || stage === 'failed') && (
            <a href={installer} download>
              手动下载安装包
            </a>
          )}
        </div>
        {!disabled && stage !== 'unconfigured' && (
          <button disabled={busy} onClick={check}>
            {checkButtonLabel(stage, checking)}
          </button>
        )}
      </div>
    </>
  );
}
