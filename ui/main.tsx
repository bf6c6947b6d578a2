import { bootstrap } from './bridge/bootstrap';

bootstrap();
