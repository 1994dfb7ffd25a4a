import { ArrowRight } from 'lucide-preact';
import type { Space } from './list';
import { NAME_LIMIT } from './rules';

/** What the space form shows; `edited` is the saved space being edited. */
export interface SpaceFormState {
  open: boolean;
  address: string;
  name: string;
  pairing: boolean;
  edited: Space | null;
  /** Filled from an invitation: the user checks it before connecting. */
  invite: boolean;
}

export interface SpaceFormProps {
  form: SpaceFormState;
  /** The pairing checkbox is offered (Windows desktop). */
  pairingOffered: boolean;
  busy: boolean;
  /** "取消" is offered: there are saved spaces to go back to. */
  cancellable: boolean;
  change(fields: Partial<SpaceFormState>): void;
  submit(connect: boolean): void;
  cancel(): void;
}

export function SpaceForm({ form, pairingOffered, busy, cancellable, change, submit, cancel }: SpaceFormProps) {
  return (
    <form
      class="space-form"
      onSubmit={(e) => {
        e.preventDefault();
        submit(true);
      }}
    >
      <p>
        {form.invite ? '请先核对邀请来源和服务器域名，确认后再连接。' : '连接自托管服务器，或直接使用下方本地工具。'}
      </p>
      <label>
        <input
          aria-label="服务地址"
          placeholder="https://space.example.com"
          value={form.address}
          disabled={busy}
          readOnly={form.edited !== null}
          onInput={(e) => change({ address: e.currentTarget.value, pairing: false })}
        />
      </label>
      <label>
        <input
          aria-label="空间名称"
          placeholder="空间名称（可选）"
          maxLength={NAME_LIMIT}
          value={form.name}
          disabled={busy}
          onInput={(e) => change({ name: e.currentTarget.value })}
        />
      </label>
      {pairingOffered && (
        <label class="check-line">
          <input
            type="checkbox"
            checked={form.pairing}
            disabled={busy}
            onChange={(e) => change({ pairing: e.currentTarget.checked })}
          />
          登录后自动配对此电脑
        </label>
      )}
      {pairingOffered && form.pairing && (
        <p>
          仅对可信服务器开启。登录后，该空间的管理员可浏览 PikPak
          文件列表、发起下载并读取本空间的下载目录。关闭远程窗口将停止自动配对设备。
        </p>
      )}
      <div class="space-actions">
        <button type="submit" class="primary" disabled={busy}>
          连接
          <ArrowRight />
        </button>
        <button type="button" disabled={busy} onClick={() => submit(false)}>
          保存
        </button>
        {cancellable && (
          <button type="button" onClick={cancel}>
            取消
          </button>
        )}
      </div>
    </form>
  );
}
