import { LoaderCircle } from 'lucide-preact';
import type { Space } from './list';

export interface ConnectStatusProps {
  /** The origin being connected to; empty when idle. */
  connecting: string;
  message: string;
  /** The space that "重试连接" connects to again. */
  retry: Space | null;
  stay(): void;
  connect(space: Space): void;
}

/** The connect in progress, and what the last step said. */
export function ConnectStatus({ connecting, message, retry, stay, connect }: ConnectStatusProps) {
  return (
    <>
      {connecting && (
        <p class="space-actions" role="status" tabIndex={-1}>
          <LoaderCircle />
          正在连接
          <span>{connecting}</span>
          <button onClick={stay}>留在本地</button>
        </p>
      )}
      {message && (
        <div class="space-actions" role="alert" tabIndex={-1}>
          {message}
          {retry && <button onClick={() => connect(retry)}>重试连接</button>}
        </div>
      )}
    </>
  );
}
