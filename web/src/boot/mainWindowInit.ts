// The main window's document-start script: the shell runs it in every
// document of that window before any page script.
import { installFetchPatch } from './fetchPatch';

installFetchPatch(window, 'warn');
