import { render } from 'preact';
import { AppRoot } from './app/AppRoot';
import { WindowChrome } from './app/WindowChrome';
import './styles.css';

render(<WindowChrome>{(drag) => <AppRoot drag={drag} />}</WindowChrome>, document.getElementById('root')!);
