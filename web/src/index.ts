import { start } from './desktop';

start();
