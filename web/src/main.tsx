import { render } from 'preact';
import { AppRoot } from './frame/AppRoot';
import { WindowChrome } from './frame/WindowChrome';
import './styles.css';

render(<WindowChrome>{(drag) => <AppRoot drag={drag} />}</WindowChrome>, document.getElementById('root')!);
