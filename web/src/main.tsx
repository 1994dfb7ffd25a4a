import { render } from 'preact';
import { Brand } from './frame/Brand';
import './styles.css';

render(
  <div class="login">
    <Brand />
  </div>,
  document.getElementById('root')!,
);
