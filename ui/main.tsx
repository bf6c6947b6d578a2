import { App } from './app/App';
import { bootstrap } from './bridge/bootstrap';

bootstrap(App);
