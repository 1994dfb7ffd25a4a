import { ArrowRight, KeyRound, User } from 'lucide-preact';
import { Brand } from './Brand';
import type { DragValue } from './WindowChrome';
import { DRAG_ATTRIBUTE } from '../shell';

export interface LoginProps {
  drag: DragValue;
  message: string;
  login: (body: string) => Promise<void>;
}

export function LoginScreen({ drag, message, login }: LoginProps) {
  function submit(e: SubmitEvent) {
    e.preventDefault();
    const form = new FormData(e.currentTarget as HTMLFormElement);
    login(JSON.stringify({ username: form.get('username'), password: form.get('password') }));
  }
  return (
    // The backdrop is the screen's main landmark; the element `main` is the frame's.
    <div class="login" role="main" {...{ [DRAG_ATTRIBUTE]: drag }}>
      <form onSubmit={submit} {...{ [DRAG_ATTRIBUTE]: drag && 'false' }}>
        <Brand />
        <h1>登录个人空间</h1>
        <label>
          <User />
          <input name="username" required autocomplete="username" placeholder="用户名" aria-label="用户名" />
        </label>
        <label>
          <KeyRound />
          <input
            name="password"
            type="password"
            required
            autocomplete="current-password"
            placeholder="密码"
            aria-label="密码"
          />
        </label>
        <button class="primary" type="submit">
          登录
          <ArrowRight />
        </button>
        <button type="button" onClick={() => window.location.assign('/?local=1')}>
          本地空间
        </button>
        <p role="alert">{message}</p>
      </form>
    </div>
  );
}
